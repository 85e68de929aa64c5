/*
 * Draws the program's icons and small pictures with QPainter, so no image files are needed. The
 * tree pictures come from two shapes, a folder and a document, whose colours tell plain items from
 * included ones. The program icon and the tree pictures are drawn on first use and kept in
 * function-local statics; the marked icon is painted over a copy of the program icon, and TreeIcon
 * wraps what TreePicture returns.
 */
#include "ui/pictures.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/tree_images.h"

namespace {

// QColor may be constructed before the QApplication exists, so these can be globals; a QPixmap may
// not, so the pictures wait for their first use.
const QColor kYellow(240, 200, 60);
const QColor kYellowDark(170, 130, 20);
const QColor kGreen(60, 170, 70);
const QColor kGreenDark(25, 110, 35);
const QColor kPaper(255, 255, 255);
const QColor kInk(90, 90, 90);

// A new QPixmap has undefined contents; without the fill, whatever the drawing leaves uncovered
// would show as noise.
QPixmap Blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Coordinates are for a 16 x 16 picture. The outline adds a pixel to the width and height: the 13
// x 8 body at (1, 5) covers columns 1 to 14 and rows 5 to 13.
void DrawFolder(QPainter& p, const QColor& fill, const QColor& edge, bool open) {
    p.setPen(edge);
    p.setBrush(fill);
    p.drawRect(1, 3, 6, 2);  // the tab
    if (open) {
        p.drawRect(1, 5, 13, 8);
        QPolygon flap({QPoint(3, 8), QPoint(15, 8), QPoint(13, 13), QPoint(1, 13)});
        // 20 percent brighter than the body, so the slanted front flap stands out from the back.
        p.setBrush(fill.lighter(120));
        p.drawPolygon(flap);
    } else {
        p.drawRect(1, 5, 13, 8);
    }
}

void DrawDocument(QPainter& p, const QColor& fill, const QColor& edge) {
    p.setPen(edge);
    p.setBrush(fill);
    // The corner between (10, 1) and (13, 4) is cut off; the two lines below draw it as a fold.
    QPolygon page({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)});
    p.drawPolygon(page);
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
    for (int y = 6; y <= 12; y += 2) p.drawLine(5, y, 11, y);
}

QPixmap DrawTreePicture(int index) {
    QPixmap pixmap = Blank(16);
    QPainter p(&pixmap);
    switch (index) {
        case kImageFolder: DrawFolder(p, kYellow, kYellowDark, false); break;
        case kImageFolderOpen: DrawFolder(p, kYellow, kYellowDark, true); break;
        case kImageFile: DrawDocument(p, kPaper, kInk); break;
        case kImageFolderPartial:
            DrawFolder(p, kYellow, kYellowDark, false);
            // The green corner has no outline, so it lies on the folder as a plain triangle; its
            // colour is the one a fully included folder is filled with.
            p.setPen(Qt::NoPen);
            p.setBrush(kGreen);
            p.drawPolygon(QPolygon({QPoint(15, 7), QPoint(15, 14), QPoint(8, 14)}));
            break;
        case kImageFolderIncluded: DrawFolder(p, kGreen, kGreenDark, false); break;
        case kImageFileIncluded: DrawDocument(p, kGreen.lighter(150), kGreenDark); break;
        default: return QPixmap();
    }
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    static const QIcon icon = [] {
        QPixmap pixmap = Blank(32);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // A disk in a case with a green arrow into it.
        p.setPen(QColor(30, 50, 110));
        p.setBrush(QColor(60, 100, 190));
        p.drawRoundedRect(3, 9, 26, 20, 3, 3);
        p.setBrush(QColor(220, 225, 235));
        p.drawRect(8, 21, 16, 6);
        QPainterPath arrow;
        // The arrow points down: its tip is at (16, 17), the head is 16 wide at y = 9 and the
        // shaft runs up to y = 2. Drawn last, it covers the top edge of the case.
        arrow.moveTo(16, 17);
        arrow.lineTo(8, 9);
        arrow.lineTo(13, 9);
        arrow.lineTo(13, 2);
        arrow.lineTo(19, 2);
        arrow.lineTo(19, 9);
        arrow.lineTo(24, 9);
        arrow.closeSubpath();
        p.setPen(kGreenDark);
        p.setBrush(kGreen);
        p.drawPath(arrow);
        return QIcon(pixmap);
    }();
    return icon;
}

QIcon MarkedProgramIcon() {
    static const QIcon icon = [] {
        // Painting on this pixmap detaches it from the shared one, so the plain program icon stays
        // unmarked.
        QPixmap pixmap = ProgramIcon().pixmap(32, 32);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(QColor(200, 20, 20));
        p.drawEllipse(QRectF(15.5, 15.5, 15, 15));
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(23, 19.5), QPointF(23, 24));
        // A point takes the shape of the pen's cap, so the round cap makes this a dot 2.5 wide,
        // below the stroke of the exclamation mark.
        p.drawPoint(QPointF(23, 27.5));
        return QIcon(pixmap);
    }();
    return icon;
}

QPixmap InfoPicture() {
    QPixmap pixmap = Blank(16);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(20, 60, 160));
    p.setBrush(QColor(60, 110, 220));
    p.drawEllipse(1, 1, 14, 14);
    p.setPen(Qt::white);
    p.setBrush(Qt::white);
    p.drawRect(7, 7, 2, 5);
    p.drawEllipse(7, 3, 2, 2);
    return pixmap;
}

QPixmap TreePicture(int index) {
    // The list must grow along with kImageCount: entries not listed here would be empty pixmaps.
    static const QPixmap pictures[kImageCount] = {DrawTreePicture(0), DrawTreePicture(1),
                                                  DrawTreePicture(2), DrawTreePicture(3),
                                                  DrawTreePicture(4), DrawTreePicture(5)};
    if (index < 0 || index >= kImageCount) return QPixmap();
    return pictures[index];
}

QIcon TreeIcon(int index) {
    const QPixmap picture = TreePicture(index);
    QIcon icon;
    // Qt derives a tinted picture for a selected item only when none was given, so the same one is
    // set for each of these modes. An empty picture is ignored, which leaves an empty icon for an
    // index out of range.
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Selected, QIcon::Active})
        icon.addPixmap(picture, mode);
    return icon;
}
