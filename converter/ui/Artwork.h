// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The program's pictures, painted in code so that the program needs no image
// plug-in and no icon theme.
namespace tessaline::Artwork {

enum class Tool { Add, Remove, Convert, TagEditor, Mix, Burn, Normalize, Settings, Help,
                  Play, Pause, Stop, Forward, Backward, Folder };

// The logo shown by the splash and About windows.
QPixmap Logo(int width, int height);

// The picture of one output format in the progress window ("MP2", "MP3", ...).
QPixmap FormatPicture(const QString& format);

// The small picture of every row of the file list.
QIcon RowIcon();
// The small picture of every row of the tool and burn lists.
QIcon BurnRowIcon();

QIcon AppIcon();
QIcon ToolIcon(Tool tool);

// The warning picture of the overwrite window.
QPixmap WarningPicture();

}  // namespace tessaline::Artwork
