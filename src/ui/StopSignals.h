// A stop asked for by the system or a closed terminal (SIGTERM, SIGHUP, SIGINT):
// whatever runs behind a progress dialog ends as its Cancel ends it, so a file
// being saved is removed, then the program exits.
#pragma once

class QObject;

/// Installs the handlers. The handler only writes the signal's number into a
/// pipe; the event loop reads it (also while a save runs its nested events).
/// `parent` owns the notifier.
void InstallStopSignals(QObject* parent);
