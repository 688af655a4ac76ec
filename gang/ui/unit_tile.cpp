/*
 * Draws one production channel as a coloured tile with text labels on it. Show() takes in new
 * data: it drops a tile that looks the same as the last, keeps the rest in shown_ and marked_,
 * fills the labels and asks for a repaint. paintEvent() then draws the background, stripes and
 * frames from those two fields, and the labels lie on top as child widgets. Fonts are refitted for
 * one label when its words change and for all of them on a resize. A click or key only emits
 * acknowledged(); the mark goes when Show() brings a tile without a failure.
 */
#include "gang/ui/unit_tile.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace velmir::gang::ui {
namespace {

struct Look {
  const char* mark;  // a shape of its own for each state, beside the word
  QColor back;
  QColor text;
};

// Show() takes the mark and text colour from here and paintEvent() the background, so both must
// ask for the same state to stay readable.
Look LookOf(TileState state) {
  switch (state) {
    case TileState::kNotConnected:
      return {"\u25CB", QColor(0xd4, 0xd4, 0xd4), QColor(0x40, 0x40, 0x40)};  // ○
    case TileState::kIdle:
      return {"\u25CF", QColor(0xdf, 0xe7, 0xef), QColor(0x1f, 0x2d, 0x3d)};  // ●
    case TileState::kDownloading:
      return {"\u2193", QColor(0x2f, 0x6f, 0xc9), Qt::white};  // ↓
    case TileState::kProgramming:
      return {"\u25B6", QColor(0xf2, 0xc2, 0x30), Qt::black};  // ▶
    case TileState::kPassed:
      return {"\u2714", QColor(0x2e, 0x8b, 0x3a), Qt::white};  // ✔
    case TileState::kFailed:
      return {"\u2716", QColor(0xc6, 0x28, 0x28), Qt::white};  // ✖
    case TileState::kLost:
      return {"\u2298", QColor(0x30, 0x30, 0x30), Qt::white};  // ⊘
    case TileState::kStalled:
      return {"\u26A0", QColor(0xef, 0x7c, 0x00), Qt::black};  // ⚠
  }
  // Reached only by a value outside the listed states: no mark, black on white.
  return {"", Qt::white, Qt::black};
}

const QColor kMarkColour(0x9a, 0x00, 0x00);
// In pixels. The layout margins, the focus line and the text room in FitLabel() derive from it, so
// a thicker frame moves them all inwards.
constexpr int kMarkWidth = 6;

// A share of 0.976 gives "97.6%"; without a value a dash stands in, so that it does not read as
// 0%.
QString Percent(std::optional<double> share) {
  return share ? QString::number(*share * 100.0, 'f', 1) + QLatin1Char('%') : QStringLiteral("-");
}

bool SameShown(const ChannelTile& a, const ChannelTile& b) {
  // Presence is compared first: once both agree and a has a failure, b has one too and may be
  // dereferenced.
  const bool sameFailure = a.failure.has_value() == b.failure.has_value() &&
                           (!a.failure || (a.failure->resultText == b.failure->resultText &&
                                           a.failure->timeText == b.failure->timeText));
  return a.state == b.state && a.step == b.step && a.ok == b.ok && a.ng == b.ng &&
         a.port == b.port && a.unit == b.unit && sameFailure;
}

QLabel* TileLabel(QWidget* parent, const QString& name, Qt::Alignment align) {
  auto* label = new QLabel(parent);
  label->setAccessibleName(name);
  label->setAlignment(align);
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(0);
  // The text's width is ignored by the layout, so a long name cannot widen the tile; FitFont()
  // shrinks the font to the width instead.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// The largest pixel size from most down to least at which the label's text fits room.
void FitFont(QLabel* label, int room, int most, int least, bool bold) {
  QFont font = label->font();
  font.setBold(bold);
  // Least is the floor and is taken without measuring. With most 12 and least 9, the sizes 12, 11
  // and 10 are tried, then 9 is used.
  int size = most;
  for (; size > least; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(label->text()) <= room) break;
  }
  font.setPixelSize(size);
  // Setting a font makes the label lay itself out again, so an unchanged one is not set.
  if (font != label->font()) label->setFont(font);
}

}  // namespace

UnitTile::UnitTile(int channel, QWidget* parent) : QFrame(parent), channel_(channel) {
  setObjectName(QStringLiteral("UnitTile%1").arg(channel));
  setAccessibleName(QStringLiteral("Unit %1").arg(channel));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The tile fills itself (paintEvent): redrawing it ten times a second leaves its parents be.
  setAttribute(Qt::WA_OpaquePaintEvent);
  const QString unit = QStringLiteral("Unit %1 ").arg(channel);
  title_ =
      TileLabel(this, unit + QStringLiteral("name and port"), Qt::AlignLeft | Qt::AlignVCenter);
  state_ = TileLabel(this, unit + QStringLiteral("state"), Qt::AlignCenter);
  step_ = TileLabel(this, unit + QStringLiteral("step"), Qt::AlignCenter);
  counts_ = TileLabel(this, unit + QStringLiteral("counts"), Qt::AlignCenter);
  failure_ = TileLabel(this, unit + QStringLiteral("marked failure"), Qt::AlignCenter);
  // A label is transparent by default and shows the tile's colour; this one needs a background of
  // its own.
  failure_->setAutoFillBackground(true);
  QPalette marked = failure_->palette();
  marked.setColor(QPalette::Window, kMarkColour);
  marked.setColor(QPalette::WindowText, Qt::white);
  failure_->setPalette(marked);
  failure_->hide();

  auto* column = new QVBoxLayout(this);
  // Keeps the labels clear of the failure frame, which is painted beneath them and would otherwise
  // be covered.
  column->setContentsMargins(kMarkWidth + 2, kMarkWidth, kMarkWidth + 2, kMarkWidth);
  column->setSpacing(0);
  column->addWidget(title_);
  // The only row with a stretch factor, so spare height goes to the state word.
  column->addWidget(state_, 2);
  column->addWidget(step_);
  column->addWidget(counts_);
  column->addWidget(failure_);
  ScaleFonts();
  // Comes last because it writes to every label. A default tile equals the initial shown_, and
  // first_ is what lets it through to fill in the first texts.
  Show(ChannelTile{});
}

void UnitTile::Show(const ChannelTile& tile) {
  if (!first_ && SameShown(tile, shown_)) return;
  first_ = false;
  shown_ = tile;
  marked_ = tile.failure.has_value();
  const Look look = LookOf(tile.state);

  QString title = QString::number(channel_);
  if (!tile.port.empty()) title += QStringLiteral("  ") + QString::fromStdString(tile.port);
  if (!tile.unit.empty()) title += QStringLiteral("  ") + QString::fromStdString(tile.unit);
  SetText(title_, title);
  // The state text is passed with its length, so it need not end in a null character.
  SetText(state_, QString::fromUtf8(look.mark) + QLatin1Char(' ') +
                      QString::fromUtf8(TileStateText(tile.state).data(),
                                        static_cast<qsizetype>(TileStateText(tile.state).size()))
                          .toUpper());
  SetText(step_, QString::fromStdString(tile.step));
  SetText(counts_,
          QStringLiteral("OK %1  NG %2  %3").arg(tile.ok).arg(tile.ng).arg(Percent(tile.Yield())));
  if (tile.failure) {
    SetText(failure_, QStringLiteral("\u2716 %1 %2")
                          .arg(QString::fromStdString(tile.failure->timeText),
                               QString::fromStdString(tile.failure->resultText)));
    failure_->show();
  } else {
    failure_->hide();
  }

  // A palette change spreads to the child labels, so it is made only when the text colour really
  // differs.
  if (palette().color(QPalette::WindowText) != look.text) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, look.text);
    setPalette(palette);
    // Restores the marked failure's own colours after the tile's palette reached its children.
    QPalette markedPalette = failure_->palette();
    markedPalette.setColor(QPalette::Window, kMarkColour);
    markedPalette.setColor(QPalette::WindowText, Qt::white);
    failure_->setPalette(markedPalette);
  }

  // Built from the labels' texts, so it must follow the SetText() calls above. It serves both
  // screen readers and the tool tip.
  QString description = title + QStringLiteral(": ") + state_->text();
  if (!tile.step.empty()) description += QStringLiteral(", ") + step_->text();
  description += QStringLiteral(", ") + counts_->text();
  if (tile.failure) {
    description += QStringLiteral(", failure marked: ") + failure_->text() +
                   QStringLiteral(" (code %1), click or press Space to acknowledge")
                       .arg(tile.failure->resultCode);
  }
  setAccessibleDescription(description);
  setToolTip(description);
  update();
}

void UnitTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Look look = LookOf(shown_.state);
  const QRect area = rect();
  painter.fillRect(area, look.back);
  if (shown_.state == TileState::kLost) {
    // Stripes: a lost unit must not pass for a finished or idle one, even in grey print.
    painter.fillRect(area, QBrush(QColor(0x80, 0x80, 0x80), Qt::BDiagPattern));
  }
  if (marked_) {
    QPen pen(kMarkColour, kMarkWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the rectangle's edge. With a width of 6, an inset of 3 keeps its outer
    // half inside the tile; right and bottom take one more because drawRect() draws one pixel
    // beyond the given size.
    painter.drawRect(
        area.adjusted(kMarkWidth / 2, kMarkWidth / 2, -kMarkWidth / 2 - 1, -kMarkWidth / 2 - 1));
  } else {
    // An unconnected unit has a dashed border, so it differs from an idle one by more than colour.
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1,
                        shown_.state == TileState::kNotConnected ? Qt::DashLine : Qt::SolidLine));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
  }
  if (hasFocus()) {
    painter.setPen(QPen(look.text, 1, Qt::DotLine));
    // Inset by 7, just inside the 6 pixel failure frame, so focus and mark can be seen together.
    painter.drawRect(
        area.adjusted(kMarkWidth + 1, kMarkWidth + 1, -kMarkWidth - 2, -kMarkWidth - 2));
  }
}

// The press is the tile's, so that the release comes back to it.
void UnitTile::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QFrame::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

void UnitTile::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the tile does not acknowledge, so a press can be taken back by dragging
  // away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Acknowledge();
    event->accept();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

void UnitTile::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Acknowledge();
      event->accept();
      return;
    default:
      // Other keys go to the base class, which leaves them for the parent to handle.
      QFrame::keyPressEvent(event);
  }
}

void UnitTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  ScaleFonts();
}

void UnitTile::Acknowledge() {
  // The mark is not cleared here, so a further click before the next Show() emits the signal
  // again.
  if (marked_) emit acknowledged(channel_);
}

// The state word takes up to a fifth of the tile's height, the other lines up to a tenth; each
// as large as the tile's width lets it be, so that it is never cut.
void UnitTile::FitLabel(QLabel* label) {
  // A tile below the minimum hint of 100 by 80 is fitted as if it had that size, which keeps room
  // positive.
  const int h = std::max(height(), minimumSizeHint().height());
  // Takes 20 pixels off the width, 4 more than the layout's side margins, as slack around the
  // text.
  const int room = std::max(width(), minimumSizeHint().width()) - 2 * (kMarkWidth + 4);
  // At a height of 112 a line starts at 12 pixels and the state word at 24; at 400 the upper
  // limits of 30 and 72 apply.
  const int line = std::clamp(h * 11 / 100, 12, 30);
  if (label == state_) {
    FitFont(state_, room, std::clamp(h * 22 / 100, 18, 72), 12, true);
  } else if (label == failure_) {
    FitFont(failure_, room, line, 8, true);
  } else {
    FitFont(label, room, line, 9, label != step_);
  }
}

void UnitTile::ScaleFonts() {
  for (QLabel* label : {title_, state_, step_, counts_, failure_}) FitLabel(label);
}

// A label's font is fitted again only when its words change: the tiles change ten times a
// second while units produce, mostly in their counts.
void UnitTile::SetText(QLabel* label, const QString& text) {
  if (label->text() == text) return;
  label->setText(text);
  // Must follow setText(), since the fit measures the text the label holds.
  FitLabel(label);
}

}  // namespace velmir::gang::ui
