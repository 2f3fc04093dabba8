// The progress window.
#include "ui/StatusForm.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// Builds a fixed-size progress window and keeps it in step with the progress state it inherits
// from TStatusDialog. The constructor creates the widgets and fills them once; after that
// TextsChanged, BarChanged and VisibilityChanged each copy their part of that state into the
// widgets. The Cancel button and reject() both end in CancelBtnClick, so neither hides the window
// by itself.
TStatusForm::TStatusForm(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("StatusDialog"));
  // The plain skinned caption: this window has no title buttons.
  SetTitleStyle(0);
  setWindowModality(Qt::NonModal);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::StyledPanel);
  Bevel1->setStyleSheet(
      QStringLiteral("#Bevel1 { border: 1px solid rgb(166, 180, 207); border-radius: 4px;"
                     " background: rgba(255, 255, 255, 110); }"));

  auto makeLabel = [this](const char* name, int rows) {
    auto* label = new QLabel(Bevel1);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(rows > 1);
    // The ignored width keeps a long file name from widening the layout. The height is fixed by
    // the row count, so with a font height of 15 two rows take 32 pixels whatever the text.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setFixedHeight(rows * label->fontMetrics().height() + 2);
    label->setAlignment(Qt::AlignLeft | (rows > 1 ? Qt::AlignTop : Qt::AlignVCenter));
    return label;
  };
  Label1 = makeLabel("Label1", 2);
  Label2 = makeLabel("Label2", 1);
  Label3 = makeLabel("Label3", 1);
  Label4 = makeLabel("Label4", 1);
  ProgressBar1 = new QProgressBar(Bevel1);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setFixedHeight(18);
  ProgressBar1->setTextVisible(false);
  Label5 = makeLabel("Label5", 1);

  auto* inner = new QVBoxLayout(Bevel1);
  inner->setContentsMargins(16, 14, 16, 14);
  inner->setSpacing(8);
  for (QWidget* widget : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
                          static_cast<QWidget*>(Label3), static_cast<QWidget*>(Label4),
                          static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(Label5)})
    inner->addWidget(widget);

  CancelBtn = new QPushButton(tr("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setFixedWidth(90);
  connect(CancelBtn, &QPushButton::clicked, this, [this]() { CancelBtnClick(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->addWidget(Bevel1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(CancelBtn);
  buttons->addStretch();
  outer->addLayout(buttons);

  setFixedSize(313 + 2 * FrameX + 30, 229 + 28 + FrameY + 10);
  // These need all labels and the bar to exist, so they come after the layout is built.
  TStatusForm::TextsChanged();
  TStatusForm::BarChanged();
}

// The base reject() is not called, because it would hide the dialog while the operation still
// runs.
void TStatusForm::reject() {
  CancelBtnClick();
}

void TStatusForm::closeEvent(QCloseEvent* event) {
  // Only the running operation hides this window.
  if (TStatusDialog::Visible) event->ignore();
}

void TStatusForm::TextsChanged() {
  setWindowTitle(QString::fromStdString(Caption));
  QLabel* labels[] = {Label1, Label2, Label3, Label4};
  for (int i = 0; i < 4; ++i) labels[i]->setText(QString::fromStdString(Lines[i]));
  Label5->setText(QString::fromStdString(TimeLeftText));
}

void TStatusForm::BarChanged() {
  ProgressBar1->setVisible(BarVisible);
  // QProgressBar ignores a value outside the 0 to 100 set in the constructor and keeps the old
  // one.
  ProgressBar1->setValue(BarPercent);
  Label5->setText(QString::fromStdString(TimeLeftText));
}

void TStatusForm::VisibilityChanged() {
  if (TStatusDialog::Visible) {
    // CenterOn turns null when its window is destroyed. With an owner centred at (500, 400) and an
    // own centre of (190, 140), the window moves to (310, 260); without a visible owner it stays
    // where it was.
    if (QWidget* owner = CenterOn.data(); owner != nullptr && owner->isVisible())
      move(owner->geometry().center() - rect().center());
    show();
    raise();
  } else {
    hide();
  }
}
