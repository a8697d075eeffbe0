# SPDX-License-Identifier: GPL-3.0-or-later
# The include graph of the layers drawn from the targets' links (docs/architecture.md):
#   cmake -S . -B build --graphviz=build/layers.dot && dot -Tsvg build/layers.dot -o build/layers.svg
# The project's own targets only, in one file: no system libraries, tests, benchmarks or probes.
set(GRAPHVIZ_GRAPH_NAME "Aurelix layers")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "_tests$" "^layer_probe_" "^aurelix_test_" "_bench$" "^bench_" "^aurelix_qt_test_main$" "_fuzz$"
    "^aurelix_sound_support$" "^run_time$" "^map_time$" "^bare_window$" "^make_seeds$" "^aurelix_feeder$" "feeder" "^Qt6::")
