/*
 * Defines each setting's stored name and its default. The default's alternative (bool, int or
 * QString) also fixes how the value is stored and read. Changing autostart's default to a string,
 * for example, would turn it from a dword into text, and values already stored would then read as
 * the default.
 */
#include "AppSettingKeys.h"

namespace AppSettingKeys {
// Port numbers are kept as text, so they are read back without decimal parsing.
const TDvSettingKey SrvLocalPort{QStringLiteral("SrvLocalPort"), QStringLiteral("2200")};
const TDvSettingKey RemoteIP{QStringLiteral("RemoteIP"), QStringLiteral("127.0.0.1")};
const TDvSettingKey mod_name{QStringLiteral("mod_name"), QStringLiteral("???")};
const TDvSettingKey RemotePort{QStringLiteral("RemotePort"), QStringLiteral("4444")};
const TDvSettingKey autostart{QStringLiteral("autostart"), false};
const TDvSettingKey user_bin_folder{QStringLiteral("user_bin_folder"), QString()};
const TDvSettingKey cbxAddCustomSuffix{QStringLiteral("cbxAddCustomSuffix"), true};
const TDvSettingKey cbxAddDateTime{QStringLiteral("cbxAddDateTime"), false};
const TDvSettingKey ComPort{QStringLiteral("ComPort"), QString()};
const TDvSettingKey baudrate{QStringLiteral("baudrate"), QStringLiteral("115200")};
const TDvSettingKey cbxBackupBeforeWrite{QStringLiteral("cbxBackupBeforeWrite"), false};
// An int default: the value is kept as decimal text and parsed strictly when read.
const TDvSettingKey act_page_idx{QStringLiteral("act_page_idx"), 0};
const TDvSettingKey last_fw_desc{QStringLiteral("last_fw_desc"), QStringLiteral("Latest OK")};
const TDvSettingKey DevBuildFolder{QStringLiteral("DevBuildFolder"), QString()};
const TDvSettingKey PackageIndex{QStringLiteral("PackageIndex"), QString()};
const TDvSettingKey DownloadServer{QStringLiteral("DownloadServer"), QStringLiteral("https://download.velmo.example")};
const TDvSettingKey UpdateServer{QStringLiteral("UpdateServer"), QStringLiteral("https://update.velmo.example")};
const TDvSettingKey HomePage{QStringLiteral("HomePage"), QStringLiteral("https://www.velmo.example")};
}
