#pragma once
// Every setting the program keeps under its own key, with its type and its built-in default, in
// one place. The reads at start, the save at close and the other readers all take them from here,
// so a default is written down once.
#include <QString>
#include <variant>

// A setting's value; the alternative is its type. bool is kept as a dword (0/1), int as decimal
// text, QString as text.
using TDvSettingValue = std::variant<bool, int, QString>;

struct TDvSettingKey {
    QString Name;
    TDvSettingValue Default; // also fixes the type
};

// A value to store under a key (several of them go to the store in one write).
struct TDvSetting {
    const TDvSettingKey* Key;
    TDvSettingValue Value;
};

namespace AppSettingKeys {
// The FOTA page
extern const TDvSettingKey SrvLocalPort;     // text "2200"
extern const TDvSettingKey RemoteIP;         // text "127.0.0.1"
extern const TDvSettingKey mod_name;         // text "???"
extern const TDvSettingKey RemotePort;       // text "4444"
extern const TDvSettingKey autostart;        // Boolean false
extern const TDvSettingKey user_bin_folder;  // text ""
// The backup file name options
extern const TDvSettingKey cbxAddCustomSuffix; // Boolean true
extern const TDvSettingKey cbxAddDateTime;     // Boolean false
// The RS232 page
extern const TDvSettingKey ComPort;          // text ""
extern const TDvSettingKey baudrate;         // text "115200"
extern const TDvSettingKey cbxBackupBeforeWrite; // Boolean false: WRITE reads a backup first
// The window
extern const TDvSettingKey act_page_idx;     // integer 0
// The Service page
extern const TDvSettingKey last_fw_desc;     // text "Latest OK"
extern const TDvSettingKey DevBuildFolder;   // text "": the firmware folder
// The private flasher runtime built with pip: its package index (a URL or a folder of wheels)
extern const TDvSettingKey PackageIndex;     // text "": pip's default
// The maker's servers (configuration; tests point them at a local server)
extern const TDvSettingKey DownloadServer;   // text "https://download.velmo.example"
extern const TDvSettingKey UpdateServer;     // text "https://update.velmo.example"
extern const TDvSettingKey HomePage;         // text "https://www.velmo.example"
}
