// Helpers of the GUI tests: FAT images made with mkfs.fat and mtools, and
// answering modal dialogs from a timer.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace GuiTest {

/// Runs a program; true when it exited with status 0. Output goes to `output`.
bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr);

/// Calls `answer` with the active modal widget (or the active popup/window)
/// once one shows up, polling every 50 ms for at most `timeoutMs`.
void WhenModalShows(std::function<void(QWidget*)> answer, int timeoutMs = 20000);

/// The active modal widget, or nullptr.
QWidget* ActiveModal();

}  // namespace GuiTest
