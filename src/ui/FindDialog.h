// The find dialog of the file search: the name mask, what is being scanned and
// the hits so far. Not modal; the search's waiting loop and hit list live in
// the engine, this window renders them.
#pragma once

#include "diskfs/Search.h"
#include "ui/MyForm.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TFindDialog : public TMyForm, public IFindDialog {
  Q_OBJECT

 public:
  explicit TFindDialog(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QLineEdit* EditName = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* LabelScanning = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* LabelHits = nullptr;
  QLabel* Label2 = nullptr;
  QListWidget* ListBoxFound = nullptr;
  QPushButton* ButtonStart = nullptr;
  QPushButton* ButtonCancel = nullptr;

  void ButtonStartClick();
  void ButtonCancelClick();

 public slots:
  /// Esc and the close button: the same as Cancel.
  void reject() override;

 protected:
  void ResetControls() override;
  void VisibilityChanged() override;
  void TextsChanged() override;
  void WaitForInput() override;
};
