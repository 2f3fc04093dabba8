// The item properties dialog and the forgiving integer reading of its edits.
#include "ui/ItemPropertiesDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "diskfs/Directory.h"
#include "diskfs/Names.h"
#include "frontend/ExfatFacts.h"
#include "ui/FileListView.h"
#include "ui/MainForm.h"

namespace {

// Lets the user change the name, first cluster and size kept for one FAT file or folder.
// ItemPropertiesCommand checks the focus and the selection, EditItemProperties copies the object's
// values into the dialog's public fields, and Execute shows them and, after OK, reads the edits
// back through ApplyEdits. Only then are the object and its list row changed, so Cancel leaves
// both as they were. The fields must be set before Execute, which fills the edits from them. Typed
// numbers go through one parser that reports no errors and takes what it can read.
template <typename T>
T LooseIntegerIn(const QString& text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  // Decimal unless a prefix follows. A leading zero alone changes nothing: "010" is 10, not octal
  // 8.
  int base = 10;
  // The prefix is looked for after the sign, so "-$10" is read as 16 and then negated.
  if (i < n && text[i] == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
             text[i + 1].toLower() == QLatin1Char('x')) {
    base = 16;
    i += 2;
  } else if (i < n && text[i].toLower() == QLatin1Char('x')) {
    base = 16;
    ++i;
  }
  T value = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i].unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    // Without a prefix the hexadecimal letters end the number too: "1F" gives 1, "$1F" gives 1 *
    // 16 + 15 = 31.
    if (digit < 0) break;
    // T is unsigned in both uses, so overflow wraps instead of being undefined: "4294967297" gives
    // 1 in 32 bits.
    value = value * T(base) + T(digit);
  }
  // Negation wraps as well: "-1" becomes 4294967295 in 32 bits.
  return negative ? T(0) - value : value;
}

}  // namespace

uint32_t LooseIntegerOf(const QString& text) {
  return LooseIntegerIn<uint32_t>(text);
}

uint64_t LooseSizeOf(const QString& text) {
  return LooseIntegerIn<uint64_t>(text);
}

TItemPropertiesDialog::TItemPropertiesDialog(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("ItemPropertiesDialog"));
  setWindowTitle(tr("Item properties"));
  SetTitleStyle(2);
  EditName = new QLineEdit(this);
  EditName->setObjectName(QStringLiteral("EditName"));
  EditCluster = new QLineEdit(this);
  EditCluster->setObjectName(QStringLiteral("EditCluster"));
  EditSize = new QLineEdit(this);
  EditSize->setObjectName(QStringLiteral("EditSize"));
  LabelNotes = new QLabel(this);
  LabelNotes->setObjectName(QStringLiteral("LabelNotes"));
  LabelNotes->setWordWrap(true);
  LabelNotes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabelNotes->hide();
  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(tr("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  // Buttons in a QDialog are auto-default unless told otherwise; this keeps Cancel from taking
  // over the Enter key from OK.
  CancelBtn->setAutoDefault(false);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(8);
  form->addRow(tr("Name:"), EditName);
  form->addRow(tr("Cluster:"), EditCluster);
  form->addRow(tr("Size:"), EditSize);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addLayout(form);
  layout->addWidget(LabelNotes);
  layout->addStretch();
  layout->addLayout(buttons);
  resize(272 + 2 * FrameX, 178 + 28 + FrameY);
}

bool TItemPropertiesDialog::Execute() {
  EditName->setText(QString::fromUtf8(Name.data(), qsizetype(Name.size())));
  // Plain decimal without group separators, which the parser reads back to the same value when the
  // edit is left alone.
  EditSize->setText(QString::number(Size));
  EditCluster->setText(QString::number(Cluster));
  QStringList notes;
  for (const std::string& note : Notes) notes << QString::fromStdString(note);
  LabelNotes->setText(notes.join(QLatin1Char('\n')));
  LabelNotes->setVisible(!notes.isEmpty());
  // Only widens, to give the wrapped notes room: a window already wider than 460 keeps its width.
  if (!notes.isEmpty()) resize(std::max(width(), 460), height());
  EditName->setFocus();
  if (exec() != QDialog::Accepted) return false;
  ApplyEdits();
  return true;
}

void TItemPropertiesDialog::ApplyEdits() {
  const QByteArray name = EditName->text().toUtf8();
  Name.assign(name.constData(), size_t(name.size()));
  Cluster = LooseIntegerOf(EditCluster->text());
  Size = LooseSizeOf(EditSize->text());
}

bool EditItemProperties(TItemPropertiesDialog& dialog, TObject& item) {
  auto* file = dynamic_cast<TFATFile*>(&item);
  auto* folder = dynamic_cast<TFATDirectory*>(&item);
  // Any other kind of object is refused before the dialog's fields are touched.
  if (file == nullptr && folder == nullptr) return false;
  dialog.Name = DisplayName(file != nullptr ? file->Name : folder->Name);
  // A folder shows 0 here, and whatever is typed over it is not stored.
  dialog.Size = file != nullptr ? file->Size : 0;
  dialog.Cluster = file != nullptr ? file->FirstCluster : folder->FirstCluster;
  dialog.Notes = file != nullptr ? ExfatEntryNotes(*file) : ExfatEntryNotes(*folder);
  if (!dialog.Execute()) return false;
  if (file != nullptr) {
    file->Rename(dialog.Name);
    // A size the user typed is no longer the search's guess.
    // FAT's entries hold 32 bits: a larger number wraps there, as it always did.
    const uint64_t size =
        file->Drive && file->Drive->IsExfat() ? dialog.Size : static_cast<uint32_t>(dialog.Size);
    // Compared after the narrowing to 32 bits and before the old size is overwritten, so OK with
    // an unchanged size keeps the estimate mark.
    if (size != file->Size) file->SizeEstimated = false;
    file->Size = size;
    file->FirstCluster = dialog.Cluster;
  } else {
    folder->Rename(dialog.Name);
    folder->FirstCluster = dialog.Cluster;
  }
  return true;
}

void ItemPropertiesCommand(TMainForm& form) {
  auto* dialog = qobject_cast<TItemPropertiesDialog*>(form.ItemPropertiesDialog);
  TFileListView* list = form.ListView1;
  // The form holds its dialogs as QObject pointers; the cast gives null both for a dialog not
  // created yet and for one of another class.
  if (dialog == nullptr || list == nullptr || list->SelCount() != 1) return;
  if (list->ActiveView() == nullptr || !list->ActiveView()->hasFocus()) return;
  const int row = list->Selected();
  TListItem& item = list->Item(row);
  if (item.Object == nullptr || !EditItemProperties(*dialog, *item.Object)) return;
  // The row's item is refilled from the changed object first, so that the update of the row below
  // has the new values to show.
  if (auto* file = dynamic_cast<TCustomFile*>(item.Object)) {
    file->UpdateListItem(item);
  } else if (auto* folder = dynamic_cast<TCustomDirectory*>(item.Object)) {
    folder->UpdateListItem(item);
  }
  list->UpdateItem(row);
}
