// The summary of a save of the window.
#include "ui/SaveSummaryDialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "common/Format.h"
#include "save/Save.h"

namespace {

// Passing the size keeps the conversion from stopping at a NUL byte inside the text.
QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Only a count of exactly 1 takes the singular, so zero reads "0 files".
QString Count(uint64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QString::fromLatin1(count == 1 ? one : many));
}

/// What became of a file that is not whole, as the list says it.
QString Outcome(const TSaveFailure& failure) {
  const QString sectors =
      Count(failure.UnreadableSectors, "unreadable sector", "unreadable sectors");
  // Unreadable sectors take precedence over the error text: a partial file with 3 of them reads
  // "saved with 3 unreadable sectors, zero-filled". The error is still in the row's tooltip.
  if (failure.UnreadableSectors > 0)
    return failure.Partial ? TSaveSummaryDialog::tr("saved with %1, zero-filled").arg(sectors)
                           : TSaveSummaryDialog::tr("not saved: %1").arg(sectors);
  if (failure.Partial) return TSaveSummaryDialog::tr("saved in part: %1").arg(Utf8(failure.Error));
  return TSaveSummaryDialog::tr("not saved: %1").arg(Utf8(failure.Error));
}

QString BytesText(uint64_t bytes) {
  // 1048575 is still shown in bytes; from 1048576 on the size is converted to megabytes.
  if (bytes < 1048576) return QStringLiteral("%1 bytes").arg(bytes);
  return Utf8(MegabytesToText(double(bytes) / 1048576.0));
}

}  // namespace

// fromLocalFile encodes characters such as "#" that would otherwise cut the path short as a URL.
std::function<bool(const QString&)> TSaveSummaryDialog::OpenFolderHandler =
    [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

TSaveSummaryDialog::TSaveSummaryDialog(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("SaveSummaryDialog"));
  setWindowTitle(tr("Save finished"));
  // Non-modal, so show() returns at once and the main window stays usable beside the summary.
  setModal(false);
  SetTitleStyle(2);
  Heading = new QLabel(this);
  Heading->setObjectName(QStringLiteral("Heading"));
  Heading->setWordWrap(true);
  Heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Counts = new QLabel(this);
  Counts->setObjectName(QStringLiteral("Counts"));
  Counts->setWordWrap(true);
  FileList = new QTreeWidget(this);
  FileList->setObjectName(QStringLiteral("FileList"));
  FileList->setColumnCount(2);
  FileList->setHeaderLabels({tr("File"), tr("Result")});
  FileList->setRootIsDecorated(false);
  // Lets the view measure one row for all of them; it holds only while each row has the same
  // height, so no cell may need more lines than the others.
  FileList->setUniformRowHeights(true);
  FileList->header()->setStretchLastSection(true);
  Note = new QLabel(this);
  Note->setObjectName(QStringLiteral("Note"));
  Note->setWordWrap(true);
  // Shown only after an attempt to open the folder has failed.
  Note->hide();
  OpenFolder = new QPushButton(tr("&Open folder"), this);
  OpenFolder->setObjectName(QStringLiteral("OpenFolder"));
  CloseBtn = new QPushButton(tr("&Close"), this);
  CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
  CloseBtn->setDefault(true);
  connect(OpenFolder, &QPushButton::clicked, this, &TSaveSummaryDialog::OpenFolderClick);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(OpenFolder);
  buttons->addStretch();
  buttons->addWidget(CloseBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12 + 24, 16, 12);
  layout->addWidget(Heading);
  layout->addWidget(Counts);
  layout->addWidget(FileList, 1);
  layout->addWidget(Note);
  layout->addLayout(buttons);
  resize(560, 360);
}

// Sets each changing part anew, so one dialog can be filled again for a later save without traces
// of the earlier one.
void TSaveSummaryDialog::Fill(const TSaveSession& session, const std::string& reportPath) {
  Folder = Utf8(session.Root);
  // "/media/out/" loses its last slash, while the root "/" is kept because nothing would be left
  // of it.
  if (Folder.size() > 1 && Folder.endsWith(QLatin1Char('/'))) Folder.chop(1);
  uint64_t zeroFilled = 0, inPart = 0, notSaved = 0;
  FileList->clear();
  for (const TSaveFailure& failure : session.Failed) {
    // Each failure is counted in exactly one group, split by the same two fields that Outcome
    // uses, so the totals agree with the rows. A file with unreadable sectors that was not kept
    // counts as not saved.
    if (failure.Partial && failure.UnreadableSectors > 0)
      ++zeroFilled;
    else if (failure.Partial)
      ++inPart;
    else
      ++notSaved;
    // Passing the tree as parent appends the row and gives the tree ownership; clear() above
    // deletes the rows of an earlier fill.
    auto* row = new QTreeWidgetItem(FileList, {Utf8(failure.Path), Outcome(failure)});
    row->setToolTip(0, row->text(0));
    row->setToolTip(1, Utf8(failure.Error));
  }
  FileList->resizeColumnToContents(0);
  FileList->setVisible(!session.Failed.empty());

  // "All" needs more than an empty failure list: a cancelled save or an unreadable folder sector
  // also means that something may be absent. The two-argument arg() fills both places at once, so
  // a "%1" in the folder's name is not taken for a placeholder.
  QString heading =
      session.Failed.empty() && !session.Cancelled && session.UnreadableFolderSectors == 0
          ? tr("All %1 saved to %2.").arg(Count(session.Files, "file", "files"), Folder)
          : tr("Saved to %1:").arg(Folder);
  if (session.Cancelled) heading += QLatin1Char(' ') + tr("The save was cancelled.");
  Heading->setText(heading);

  QStringList lines;
  // This line is there even when nothing was saved: "0 files saved whole (0 bytes)".
  lines << tr("%1 saved whole (%2)")
               .arg(Count(session.Files, "file", "files"), BytesText(session.Bytes));
  if (zeroFilled > 0)
    lines << tr("%1 saved with unreadable sectors, zero-filled")
                 .arg(Count(zeroFilled, "file", "files"));
  if (inPart > 0)
    lines
        << tr("%1 damaged, saved as far as the data is sound").arg(Count(inPart, "file", "files"));
  if (notSaved > 0) lines << tr("%1 not saved").arg(Count(notSaved, "item", "items"));
  // The sentence changes from "its" to "their" as well as in the noun, so Count alone cannot build
  // it.
  if (session.UnreadableFolderSectors == 1)
    lines << tr("1 unreadable folder sector: its entries are not saved");
  else if (session.UnreadableFolderSectors > 1)
    lines << tr("%1 unreadable folder sectors: their entries are not saved")
                 .arg(session.UnreadableFolderSectors);
  if (!session.Renamed.empty())
    lines << tr("%1 written under a safe name").arg(Count(session.Renamed.size(), "name", "names"));
  if (!reportPath.empty()) lines << tr("Recovery report: %1").arg(Utf8(reportPath));
  Counts->setText(lines.join(QLatin1Char('\n')));
  // A note left from an earlier attempt would speak of another folder.
  Note->hide();
  OpenFolder->setEnabled(!Folder.isEmpty());
}

void TSaveSummaryDialog::ShowSession(const TSaveSession& session, const std::string& reportPath) {
  Fill(session, reportPath);
  // Filled before it is shown, so old contents never appear. When the dialog is already open,
  // show() changes nothing and the next two calls bring it to the front.
  show();
  raise();
  activateWindow();
  // With the focus here, Enter or Space closes the summary instead of opening the folder.
  CloseBtn->setFocus();
}

void TSaveSummaryDialog::OpenFolderClick() {
  // Calling an empty std::function throws, so a handler that is not set counts as a failure and
  // leads to the note below.
  if (OpenFolderHandler && OpenFolderHandler(Folder)) {
    Note->hide();
    return;
  }
  Note->setText(tr("No program could open %1: open it in your file manager.").arg(Folder));
  Note->show();
}
