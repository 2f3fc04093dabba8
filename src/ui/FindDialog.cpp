// The find dialog of the file search.
#include "ui/FindDialog.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TFindDialog::TFindDialog(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("FindDialog"));
  setWindowTitle(tr("Find"));
  SetTitleStyle(2);
  setModal(false);

  auto label = [this](const char* name, const QString& text) {
    auto* widget = new QLabel(text, this);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  };
  Label1 = label("Label1", tr("Name:"));
  EditName = new QLineEdit(this);
  EditName->setObjectName(QStringLiteral("EditName"));
  Label4 = label("Label4", tr("Tip:"));
  Label6 =
      label("Label6", tr("Use file mask to search for all files that match the file mask (e.g. "
                         "'*NOTE*.TXT' will search all .TXT-files including the word 'NOTE' )"));
  Label6->setWordWrap(true);
  Label3 = label("Label3", tr("Scanning:"));
  LabelScanning = label("LabelScanning", QString());
  LabelScanning->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Label5 = label("Label5", tr("Hits:"));
  LabelHits = label("LabelHits", QString());
  Label2 = label("Label2", tr("Found:"));
  ListBoxFound = new QListWidget(this);
  ListBoxFound->setObjectName(QStringLiteral("ListBoxFound"));
  ListBoxFound->setSelectionMode(QAbstractItemView::SingleSelection);
  ButtonStart = new QPushButton(tr("&Start"), this);
  ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
  ButtonStart->setDefault(true);
  ButtonCancel = new QPushButton(tr("Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setAutoDefault(false);
  connect(ButtonStart, &QPushButton::clicked, this, &TFindDialog::ButtonStartClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TFindDialog::ButtonCancelClick);
  connect(EditName, &QLineEdit::returnPressed, this, &TFindDialog::ButtonStartClick);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(EditName, 0, 1);
  grid->addWidget(Label4, 1, 0, Qt::AlignTop);
  grid->addWidget(Label6, 1, 1);
  grid->addWidget(Label3, 2, 0);
  grid->addWidget(LabelScanning, 2, 1);
  grid->addWidget(Label5, 3, 0);
  grid->addWidget(LabelHits, 3, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ButtonStart);
  buttons->addSpacing(24);
  buttons->addWidget(ButtonCancel);
  buttons->addStretch();
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(14, 12, 14, 12);
  main->addLayout(grid);
  main->addSpacing(4);
  main->addWidget(Label2);
  main->addWidget(ListBoxFound, 1);
  main->addLayout(buttons);
  resize(316 + 2 * FrameX + 40, 308 + 28 + FrameY);
}

void TFindDialog::ButtonStartClick() {
  // Enter in the mask field can arrive twice, through `returnPressed` and through the default
  // button. The first call disables the field, so the second one ends here.
  if (!EditName->isEnabled()) return;
  SearchMask = EditName->text().toStdString();
  StartRequested = true;
  // The mask stays on show, greyed, while the search runs.
  EditName->setEnabled(false);
  ButtonStart->setEnabled(false);
}

void TFindDialog::ButtonCancelClick() {
  StopRequested = true;
}

void TFindDialog::reject() {
  ButtonCancelClick();
}

// Undoes the locking done by `ButtonStartClick`, which ignores clicks while the mask field is
// disabled. The typed mask is kept.
void TFindDialog::ResetControls() {
  EditName->setEnabled(true);
  ButtonStart->setEnabled(true);
  EditName->setStyleSheet(QString());
}

void TFindDialog::VisibilityChanged() {
  if (IFindDialog::Visible) {
    show();
    raise();
    activateWindow();
    EditName->setFocus();
    EditName->selectAll();
  } else {
    hide();
  }
}

// Only hits not yet listed are appended: with 3 rows shown and 5 hits found, entries 3 and 4 are
// added.
void TFindDialog::TextsChanged() {
  LabelScanning->setText(QString::fromStdString(Scanning));
  LabelHits->setText(QString::fromStdString(Hits));
  // More rows than hits means the hit list was restarted, so the rows are rebuilt from the first
  // one.
  if (ListBoxFound->count() > int(Found.size())) ListBoxFound->clear();
  for (size_t i = size_t(ListBoxFound->count()); i < Found.size(); ++i)
    ListBoxFound->addItem(QString::fromStdString(Found[i]));
  if (TopIndex > 0 && TopIndex < ListBoxFound->count())
    ListBoxFound->scrollToItem(ListBoxFound->item(TopIndex), QAbstractItemView::PositionAtTop);
}

void TFindDialog::WaitForInput() {
  // Wait for input without spinning: a short local loop lets events in.
  QEventLoop loop;
  // The timer bounds the wait to about 20 ms even when no input comes. The loop is its context
  // object, so it cannot fire into a destroyed loop.
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}
