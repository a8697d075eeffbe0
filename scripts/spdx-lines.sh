#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence's SPDX line at the top of each source file that git knows and that has none in
# its first lines: C++ sources and headers as "// ...", CMake files and shell scripts as "# ...",
# after the shebang line where there is one. Running it again changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
tag='SPDX-License-Identifier: GPL-3.0-or-later'
git ls-files -z -- '*.cpp' '*.h' '*.h.in' '*CMakeLists.txt' '*.cmake' '*.sh' '.ci/run' |
while IFS= read -r -d '' file; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier:' && continue
    case "$file" in
        *.cpp | *.h | *.h.in) line="// $tag" ;;
        *) line="# $tag" ;;
    esac
    if head -n 1 "$file" | grep -q '^#!'; then
        sed -i "1a\\$line" "$file"
    else
        sed -i "1i\\$line" "$file"
    fi
done
