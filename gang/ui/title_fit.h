// Windows wide enough for their whole caption. A window manager cuts a caption that does not
// fit the title bar ("ZOREZ MT Series… Selection Dialog"); these give a window the width
// that its caption needs beside the bar's icon and buttons.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace velmir::gang::ui {

// The outer width a window needs to show the caption whole: the caption in a bold title
// font, a little larger than the application's, plus room for the icon and three buttons.
int TitleFitWidth(const QString& caption);

// Makes the window at least TitleFitWidth(its caption) wide. Call after the caption is set.
void FitTitle(QWidget& window);

// The same for a message box, which chooses its own width from its text whenever it is
// shown: a strut in its layout holds it open.
void FitTitle(QMessageBox& box);

}  // namespace velmir::gang::ui
