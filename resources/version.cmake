# SPDX-License-Identifier: GPL-3.0-or-later
# The program's version information, written here once. The file version is also the project's
# version; the window caption, the application metadata, the desktop entry, the AppStream release
# and the package are generated from these values.
set(AURELIX_INTERNAL_NAME "Aurelix")
set(AURELIX_COMPANY_NAME "Brimsel")
set(AURELIX_FILE_DESCRIPTION "Speedmessung")
set(AURELIX_FILE_VERSION "1.6.0.0")
set(AURELIX_RELEASE_DATE "2026-12-15") # the day the file version above was released, YYYY-MM-DD
set(AURELIX_PRODUCT_VERSION "1.55")
set(AURELIX_CAPTION_VERSION "1.60") # as the window caption shows it
set(AURELIX_WEB_ADDRESS "aurelix.example.org" CACHE STRING "Maker's web address shown in the window caption")

# The application's id, the web address in reverse order, lowercase (aurelix.example.org gives
# org.example.aurelix): the name of the desktop entry, the icon and the AppStream metadata.
string(TOLOWER "${AURELIX_WEB_ADDRESS}" _aurelix_host)
string(REPLACE "-" "_" _aurelix_host "${_aurelix_host}")
string(REPLACE "." ";" _aurelix_host "${_aurelix_host}")
list(REVERSE _aurelix_host)
list(JOIN _aurelix_host "." AURELIX_APP_ID)
unset(_aurelix_host)
