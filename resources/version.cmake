# The program's version information, written here once. The file version is also the project's
# version; the window caption, the application metadata and the desktop entry are generated from
# these values.
set(AURELIX_INTERNAL_NAME "Aurelix")
set(AURELIX_COMPANY_NAME "Brimsel")
set(AURELIX_FILE_DESCRIPTION "Speedmessung")
set(AURELIX_FILE_VERSION "1.6.0.0")
set(AURELIX_PRODUCT_VERSION "1.55")
set(AURELIX_CAPTION_VERSION "1.60") # as the window caption shows it
set(AURELIX_WEB_ADDRESS "aurelix.example.org" CACHE STRING "Maker's web address shown in the window caption")
