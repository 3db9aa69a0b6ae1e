#pragma once
#include <QString>

// The program's folders and its search path for outside programs.
namespace AppPaths {

// Documents folder + "/" + "VelmoWiFiTools/"; the folder VelmoWiFiTools at the file-system root
// when no Documents folder is known. Always ends with "/".
QString WorkDirFor(const QString& documentsDir);
// WorkDirFor() of this user's Documents folder.
QString DefaultWorkDir();
// Creates WorkDir (one level only, as the parent must already exist) and WorkDir + "FW".
void PrepareWorkDir(const QString& workDir);
// WorkDir + "FW/"
QString FwDirOf(const QString& workDir);
// The operating system's temporary folder, ending with "/".
QString TempDir();

// The private flasher runtime: WorkDir + "python311" holds the interpreter, its programs live in
// "python311/bin". Both go in front of this process's PATH (never stored anywhere), so programs
// started later find the private runtime first.
QString RuntimeDirOf(const QString& workDir);
QString PathWithRuntimeFirst(const QString& workDir, const QString& currentPath);
void PutRuntimeFirstInPath(const QString& workDir);

// The folder of the program file (where "secure.txt" is looked for).
QString ProgramDir();

}
