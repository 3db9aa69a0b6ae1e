#pragma once
#include <QString>

// The program's folders and its search path for outside programs.
namespace AppPaths {

// Documents folder + "/" + "VelmoWiFiTools/"; the folder VelmoWiFiTools in the home folder when
// no Documents folder is known (the file-system root is not the user's to write). Always ends
// with "/".
QString WorkDirFor(const QString& documentsDir);
// WorkDirFor() of this user's Documents folder.
QString DefaultWorkDir();
// Creates WorkDir + "FW" with every folder above it that is missing (many systems have no
// ~/Documents). Failures are left to the operations that use the folders.
void PrepareWorkDir(const QString& workDir);
// WorkDir + "FW/"
QString FwDirOf(const QString& workDir);

// The folder for scratch files (the flasher's input files, images being sent, downloads being
// unpacked): "VelmoWiFiTools/" in this user's runtime folder, else in the cache folder; as a
// last resort a new folder with a unique name in the system's temporary folder. Never a shared
// folder under a fixed name. Ends with "/"; empty only when nothing could be made.
QString TempDir();
// base + "/VelmoWiFiTools/", made private to this user: created with mode 0700, or, when it is
// already there, a real folder (not a link) owned by this user whose mode is put back to 0700.
// Empty when it can't be made or is someone else's / not a folder; nothing is then changed.
QString PrivateDirIn(const QString& base);

// The private flasher runtime: WorkDir + "python311" holds the interpreter, its programs live in
// "python311/bin". Both go in front of this process's PATH (never stored anywhere), so programs
// started later find the private runtime first.
QString RuntimeDirOf(const QString& workDir);
QString PathWithRuntimeFirst(const QString& workDir, const QString& currentPath);
void PutRuntimeFirstInPath(const QString& workDir);

// The folder of the program file (where "secure.txt" is looked for).
QString ProgramDir();

}
