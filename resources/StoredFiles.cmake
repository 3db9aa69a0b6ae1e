# The files the program carries inside it (TmxStorage mxStorage1 of the main window), in the
# order of its store. Each entry: "<item name>|<source>", where the source is
#   vendor       the file of that name in VELMO_VENDOR_DIR: the module vendor's and the maker's
#                binaries, never kept in this repository; left out when not given;
#   build:<file> a file the build makes in VELMO_STORED_DIR (src/storage/CMakeLists.txt).
set(VELMO_STORED_FILES
  "boot_v1.7.bin|vendor"
  "esp_init_data_default_v08.bin|vendor"
  "blank.bin|build:blank.bin"
  "~DF38BH9B04E0G83F09794.TMP|vendor"
  "VELMO WIFI ESP-FW.chm|build:manual.chm"
  "VELMO WIFI ESP-FW.pdf|build:manual.pdf")

# The user manual (resources/manual): pages in reading order. The PDF joins them in this order;
# the CHM takes its page list from manual.hhp and its contents from toc.hhc.
set(VELMO_MANUAL_TITLE "VELMO WiFi ESP Tools - User manual")
set(VELMO_MANUAL_PAGES
  index.html
  window.html
  fota.html
  modules.html
  rs232.html
  firmware.html
  backup.html
  info.html
  console.html
  service.html
  linux.html
  files.html
  troubleshooting.html)
set(VELMO_MANUAL_FILES manual.css manual.hhp toc.hhc)
