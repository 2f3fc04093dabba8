// The progress window: renders the engine's progress bookkeeping (caption,
// four lines, the bar, the time-left line) and carries the Cancel button.
#pragma once

#include <QPointer>

#include "common/StatusDialog.h"
#include "ui/MyForm.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

class TStatusForm : public TMyForm, public TStatusDialog {
  Q_OBJECT

 public:
  explicit TStatusForm(QWidget* parent = nullptr);

  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Label5 = nullptr;
  QPushButton* CancelBtn = nullptr;
  /// The window it is centred over when shown (it has no parent of its own).
  QPointer<QWidget> CenterOn;

 public slots:
  /// Esc: the same as Cancel; the window stays until the operation hides it.
  void reject() override;

 protected:
  void TextsChanged() override;
  void BarChanged() override;
  void VisibilityChanged() override;
  void closeEvent(QCloseEvent* event) override;
};
