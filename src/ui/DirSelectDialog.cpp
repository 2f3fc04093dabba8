// The folder selection dialog of saving.
#include "ui/DirSelectDialog.h"

#include <QAbstractFileIconProvider>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// Lets the user choose a target folder and the FAT copy for a save. The tree's current index is
// the one source of the chosen folder: a path picked or typed in the drop-down is first turned
// into a tree selection, and the tree's change signal then refills the drop-down and the path
// label. Syncing keeps the two handlers quiet while the drop-down is rebuilt. Execute loads the
// FAT entries, runs the dialog and copies the answers out only after OK.
QString WithSlash(QString path) {
  if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}
}  // namespace

TDirSelectDialog::TDirSelectDialog(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("DirSelectDialog"));
  setWindowTitle(tr("Select Directory..."));
  SetTitleStyle(2);

  Model = new QFileSystemModel(this);
  // Only folders pass, and hidden ones are left out because QDir::Hidden is not set.
  Model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  Model->setReadOnly(true);
  Model->setRootPath(QStringLiteral("/"));

  ShellComboBox1 = new QComboBox(this);
  ShellComboBox1->setObjectName(QStringLiteral("ShellComboBox1"));
  ShellComboBox1->setEditable(true);
  // Typed text must not become an entry of its own; the list is built by FillShellComboBox alone.
  ShellComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ShellTreeView1 = new QTreeView(this);
  ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
  ShellTreeView1->setModel(Model);
  for (int column = 1; column < Model->columnCount(); ++column) ShellTreeView1->hideColumn(column);
  ShellTreeView1->setHeaderHidden(true);
  ShellTreeView1->setIndentation(19);
  // The parent of "/" is the invalid index, so the tree shows "/" itself as its top row and not
  // just its contents.
  ShellTreeView1->setRootIndex(Model->index(QStringLiteral("/")).parent());
  ShellTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);

  Button1 = new QPushButton(tr("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button2 = new QPushButton(tr("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

  Label4 = new QLabel(tr("The data to be written are determined via corresponding clusters from:"),
                      this);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->setWordWrap(true);
  ComboBoxFAT = new QComboBox(this);
  ComboBoxFAT->setObjectName(QStringLiteral("ComboBoxFAT"));
  Label5 = new QLabel(
      tr("Note: Select 'no FAT' if data has been deleted or drive has been quick-formatted!"),
      this);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setWordWrap(true);
  Label5->setStyleSheet(QStringLiteral("color: rgb(31, 51, 107);"));

  Label1 = new QLabel(tr("Directory:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setWordWrap(true);
  Label2->setMinimumHeight(2 * Label2->fontMetrics().height());
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::HLine);
  Panel1->setFrameShadow(QFrame::Sunken);
  Panel1->setFixedHeight(2);
  Label3 =
      new QLabel(tr("Notice: It is recommended to save the lost/deleted data on another drive! "
                    "Otherwise other lost/deleted data could be overwritten."),
                 this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setWordWrap(true);

  auto* left = new QVBoxLayout;
  left->addWidget(ShellComboBox1);
  left->addWidget(ShellTreeView1, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(Button1);
  right->addWidget(Button2);
  right->addSpacing(12);
  right->addWidget(Label4);
  right->addWidget(ComboBoxFAT);
  right->addWidget(Label5);
  right->addStretch();
  auto* upper = new QHBoxLayout;
  upper->addLayout(left, 3);
  upper->addLayout(right, 2);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(Label1, 0, Qt::AlignTop);
  pathRow->addWidget(Label2, 1);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 8, 10, 10);
  main->addLayout(upper, 1);
  main->addLayout(pathRow);
  main->addWidget(Panel1);
  main->addWidget(Label3);
  resize(414 + 2 * FrameX + 60, 314 + 28 + FrameY + 40);

  // The selection model exists only since setModel above; setting another model later would
  // replace it and lose this connection.
  connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TDirSelectDialog::ShellTreeView1Change);
  connect(ShellComboBox1, &QComboBox::activated, this, &TDirSelectDialog::ShellComboBox1Change);
  connect(ShellComboBox1->lineEdit(), &QLineEdit::returnPressed, this,
          &TDirSelectDialog::ShellComboBox1Change);
  // Comes after the connections, so that this first selection also fills the drop-down and the
  // label.
  SelectFolder(QDir::homePath());
}

void TDirSelectDialog::SelectFolder(const QString& path) {
  // An unknown path gives an invalid index and leaves the selection as it was. Cleaning turns
  // "/srv/data/../old/" into "/srv/old".
  const QModelIndex index = Model->index(QDir::cleanPath(path));
  if (!index.isValid()) return;
  ShellTreeView1->setCurrentIndex(index);
  ShellTreeView1->scrollTo(index);
}

QString TDirSelectDialog::SelectedFolder() const {
  const QModelIndex index = ShellTreeView1->currentIndex();
  if (!index.isValid()) return {};
  return Model->filePath(index);
}

// Walks from the folder up to the root, putting each parent in front. "/srv/data/old" gives "/",
// "/srv", "/srv/data", "/srv/data/old", then the home folder if it is not among them, and index 3
// becomes current. An empty folder leaves just the home folder with nothing current.
void TDirSelectDialog::FillShellComboBox(const QString& folder) {
  Syncing = true;
  ShellComboBox1->clear();
  QStringList entries;
  QString walk = folder;
  while (!walk.isEmpty()) {
    entries.prepend(walk);
    if (walk == QLatin1String("/")) break;
    const QString up = QFileInfo(walk).path();
    // A root other than "/", such as a drive letter's, is its own parent; without this test the
    // loop would not end.
    if (up == walk) break;
    walk = up;
  }
  const QString home = QDir::homePath();
  if (!entries.contains(home)) entries.append(home);
  for (const QString& entry : entries)
    ShellComboBox1->addItem(Model->iconProvider()->icon(QFileInfo(entry)), entry);
  ShellComboBox1->setCurrentIndex(int(entries.indexOf(folder)));
  Syncing = false;
}

void TDirSelectDialog::ShowPath(const QString& folder) {
  Label2->setText(WithSlash(folder));
}

void TDirSelectDialog::ShellTreeView1Change() {
  if (Syncing) return;
  const QString folder = SelectedFolder();
  FillShellComboBox(folder);
  ShowPath(folder);
}

void TDirSelectDialog::ShellComboBox1Change() {
  if (Syncing) return;
  const QString folder = QDir::cleanPath(ShellComboBox1->currentText());
  // Text that names no existing folder, empty text included, is ignored and the tree keeps its
  // selection.
  if (!QFileInfo(folder).isDir()) return;
  SelectFolder(folder);
  // Needed when the folder was already current: the tree then sends no change signal that would
  // refresh the label.
  ShowPath(SelectedFolder());
}

bool TDirSelectDialog::Execute() {
  ComboBoxFAT->clear();
  for (const std::string& entry : FatList) ComboBoxFAT->addItem(QString::fromStdString(entry));
  ComboBoxFAT->setCurrentIndex(FatIndex);
  ShowPath(SelectedFolder());
  // After Cancel, FatChoice and Path keep their earlier values.
  if (exec() != QDialog::Accepted) return false;
  // An empty FAT list has current index -1, which is stored as 0.
  FatChoice =
      static_cast<uint8_t>(ComboBoxFAT->currentIndex() < 0 ? 0 : ComboBoxFAT->currentIndex());
  Path = WithSlash(SelectedFolder()).toStdString();
  return true;
}

void TDirSelectDialog::BeginSave() {
  // Must be paired with EndSave, or the parent window stays disabled. Without a parent both do
  // nothing.
  if (QWidget* owner = parentWidget()) owner->setEnabled(false);
}

void TDirSelectDialog::EndSave() {
  if (QWidget* owner = parentWidget()) owner->setEnabled(true);
}
