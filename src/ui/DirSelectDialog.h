// The folder selection dialog of saving: a folders-only tree of the file
// system with a path drop-down kept in step, and the FAT copy to follow.
#pragma once

#include <QString>

#include "save/Save.h"
#include "ui/MyForm.h"

class QComboBox;
class QFileSystemModel;
class QFrame;
class QLabel;
class QPushButton;
class QTreeView;

class TDirSelectDialog : public TMyForm, public IDirSelectDialog {
  Q_OBJECT

 public:
  explicit TDirSelectDialog(QWidget* parent = nullptr);

  /// Shows `FatList` with `FatIndex` selected, modally. On OK: `FatChoice` is the
  /// list's index and `Path` the selected folder ending in "/" (empty when none).
  bool Execute() override;
  /// The main window stays disabled while the save runs.
  void BeginSave() override;
  void EndSave() override;

  /// Selects `path` in the tree and the drop-down (as the user would).
  void SelectFolder(const QString& path);
  /// The selected folder's path, "" when none.
  QString SelectedFolder() const;

  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QFrame* Panel1 = nullptr;
  QComboBox* ComboBoxFAT = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QComboBox* ShellComboBox1 = nullptr;
  QTreeView* ShellTreeView1 = nullptr;

 private:
  void ShellComboBox1Change();
  void ShellTreeView1Change();
  /// The drop-down lists the folder's ancestors down to it, plus the home folder.
  void FillShellComboBox(const QString& folder);
  void ShowPath(const QString& folder);

  QFileSystemModel* Model = nullptr;
  bool Syncing = false;
};
