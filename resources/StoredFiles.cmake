# The files the program carries inside it (TmxStorage mxStorage1 of the main window), in the
# order of its store. Each entry: "<item name>|<source>", where the source is
#   sdk          the ESP8266 non-OS SDK's file of that name, carried in third_party/esp8266-nonos-sdk
#                (with its licence and origin); a file of that name in VELMO_VENDOR_DIR replaces it;
#   vendor       the file of that name in VELMO_VENDOR_DIR: the maker's binary, never kept in this
#                repository; left out when not given;
#   build:<file> a file the build makes in VELMO_STORED_DIR (src/storage/CMakeLists.txt).
set(VELMO_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/../third_party/esp8266-nonos-sdk)
cmake_path(NORMAL_PATH VELMO_SDK_DIR)
set(VELMO_STORED_FILES
  "boot_v1.7.bin|sdk"
  "esp_init_data_default_v08.bin|sdk"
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
