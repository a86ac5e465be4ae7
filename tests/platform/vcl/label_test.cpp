// A word-wrapped label that shows whole lines only, as the message panel's.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/vcl/controls.h"

namespace {

// One character, not three periods, so that chop(1) below removes the whole mark.
const QString kEllipsis = QString(QChar(0x2026));

// Blanks and line breaks may be dropped where a text is wrapped, so texts are compared without
// them.
QString withoutBlanks(QString s) {
  s.remove(QLatin1Char(' '));
  s.remove(QLatin1Char('\n'));
  return s;
}

// A text, a box and what wholeLines() must make of them. Without a cut the whole text must appear,
// unless the box holds no line at all.
struct LinesCase {
  const char* name;
  std::string text;
  QSize box;
  int lines;  // how many the box shows
  bool cut;   // the last one ends in an ellipsis
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it, it would print the bytes of the struct.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class WholeLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(WholeLines, ShowsOnlyLinesThatFitWholeAndMarksTheCut) {
  const LinesCase& c = GetParam();
  const QFont font = vcl::makeFont("MS Sans Serif", 13, true);
  const QFontMetrics fm(font);
  const QString text = QString::fromStdString(c.text);

  const QStringList lines = vcl::wholeLines(text, font, c.box);

  // Fatal, because lines.back() below needs at least one line.
  ASSERT_EQ(lines.size(), c.lines) << lines.join("|").toStdString();
  EXPECT_LE(lines.size() * fm.height(), c.box.height());
  for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), c.box.width()) << line.toStdString();
  const QString shown = withoutBlanks(lines.join(""));
  if (c.cut) {
    ASSERT_TRUE(lines.back().endsWith(kEllipsis)) << lines.back().toStdString();
    QString before = shown;
    before.chop(1);
    // Without its ellipsis, what is shown must be the beginning of the text and shorter than it: a
    // cut drops only the end.
    EXPECT_TRUE(withoutBlanks(text).startsWith(before)) << shown.toStdString();
    EXPECT_LT(before.size(), withoutBlanks(text).size());
  } else if (c.lines > 0) {
    EXPECT_EQ(shown, withoutBlanks(text));
  }
}

// Two lines have to fit with something to spare and a third must not, so the font's line height
// must lie between 13 and 18 pixels: 2 * 18 = 36 fits in 37, 3 * 13 = 39 does not.
const QSize kPanel(309, 37);
// Takes three lines at the panel's width, so it is cut in the panel and whole in the box 200
// pixels high.
const std::string kLongError =
    "PKUNZIP reported an error: d:\\zips\\a rather long archive name for the course.zip: no central directory "
    "found: not a zip archive, or truncated";

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeLines,
    ::testing::Values(LinesCase{"OneShortLine", "Press F9 to configure Tavro", kPanel, 1, false},
                      LinesCase{"TwoLinesThatFit", "Destination Location is currently invalid - Aborting and then "
                                                   "some more", kPanel, 2, false},
                      LinesCase{"LongTextCutAfterTwoLines", kLongError, kPanel, 2, true},
                      LinesCase{"WordWiderThanTheBoxIsBroken", "PKUNZIP reported an error: " + std::string(150, 'x'),
                                kPanel, 2, true},
                      LinesCase{"LineBreakInTheText", "first\nsecond", kPanel, 2, false},
                      LinesCase{"BoxLowerThanOneLine", "anything", QSize(309, 5), 0, false},
                      LinesCase{"TallerBoxShowsMore", kLongError, QSize(309, 200), 3, false}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

// Nothing of a line that does not fit is drawn: no sliver above the panel's OK.
TEST(Label, PaintsNothingBelowTheLastWholeLine) {
  vcl::Label label;
  label.setFont(vcl::makeFont("MS Sans Serif", 13, true));
  label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label.setWholeLines(true);
  label.resize(kPanel);
  label.setCaption(kLongError);
  ASSERT_EQ(label.caption(), kLongError) << "the caption keeps the whole text";
  const int lineHeight = QFontMetrics(label.font()).height();
  const int shown = static_cast<int>(label.shownLines().size());
  ASSERT_EQ(shown, 2);
  ASSERT_GT(kPanel.height(), shown * lineHeight) << "the box must leave room for a sliver";

  QImage img(kPanel, QImage::Format_ARGB32);
  // The image starts transparent and render() gets no flags, so no window background is drawn and
  // a pixel with any alpha comes from the label's own painting.
  img.fill(Qt::transparent);
  label.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());

  // Rows are scanned from the top, so the last one stored is the lowest. If nothing is drawn it
  // stays -1 and fails the first check.
  int lowest = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) != 0) lowest = y;
  // Rows count from 0: with a line height of 16, say, the second line covers rows 16 to 31, and
  // ink in row 32 would be the start of a third.
  EXPECT_GE(lowest, lineHeight) << "the second line is drawn";
  EXPECT_LT(lowest, shown * lineHeight) << "something below the whole lines was drawn";
}

}  // namespace
