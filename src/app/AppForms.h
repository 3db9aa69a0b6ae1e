#pragma once
class QObject;

// Creates the program's three forms in their order: the main window, then the module list
// dialog, then the firmware catalogue dialog (both dialogs stay hidden).
void CreateApplicationForms();
// Destroys them again (dialogs first).
void DestroyApplicationForms();
// SIGTERM and SIGINT close the main window the way a user's close does (settings saved);
// without a main window they quit the application.
void InstallTerminationHandler(QObject* owner);
