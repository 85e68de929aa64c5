// The program's pictures, drawn in code: the program icon, the info picture
// of the General page and the six 16 x 16 item pictures of the trees.
// User-interface thread only (after the QApplication exists).
#pragma once

#include <QIcon>
#include <QPixmap>

// The program icon (window icon, job list items, About box).
QIcon ProgramIcon();

// The program icon with a red warning mark in its corner: a job list item
// whose job is not healthy.
QIcon MarkedProgramIcon();

// The 16 x 16 info picture beside the General page's hint.
QPixmap InfoPicture();

// Tree item picture 0..5 (see tree_images.h); an empty pixmap for another
// index.
QPixmap TreePicture(int index);

// The tree item picture as an icon that looks the same selected or not (a
// plain icon is drawn tinted on a selected item).
QIcon TreeIcon(int index);
