/*
 * Draws the application's icons as vector strokes in a colour chosen by the caller, so no image
 * files are loaded here. appIcon asks iconPixmap for one picture per size; iconPixmap prepares a
 * transparent pixmap, scales the painter from the 24-unit grid to the wanted size and hands it to
 * draw, which picks the strokes by icon. draw relies on that scaling and sets its own pen and
 * brush, so coordinates in it are grid units, with y growing downwards. Nothing is cached between
 * calls.
 */
#include "ui/icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tpos {
namespace {

// Every icon is drawn on a 24 x 24 grid with a 1.8-unit round pen.
void draw(QPainter& p, AppIcon icon, const QColor& color) {
    // The pen width is in grid units too, so it grows with the icon: 1.8 becomes 3.6 at size 48.
    // Round caps reach 0.9 beyond the end points, which is why shapes keep a margin from the
    // grid's edge.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Without a brush closed shapes stay hollow, and where outlines overlap both remain visible. A
    // case that wants a filled shape has to set the brush itself and put it back.
    p.setBrush(Qt::NoBrush);
    // With no pen the dot has exactly the radius given, instead of 0.9 more from the outline. Save
    // and restore keep the changed pen and brush from reaching the strokes drawn afterwards.
    auto fillDot = [&](QPointF c, double r) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(c, r, r);
        p.restore();
    };
    // A cloud over the lower two thirds of the grid.
    auto cloud = [&] {
        QPainterPath c;
        c.moveTo(7, 18.5);
        // QPainterPath takes whole degrees, counter-clockwise from three o'clock, so the negative
        // sweeps run clockwise: left bulge from bottom to top, the large top, then the right bulge
        // from top to bottom. arcTo joins each arc to the previous one by a straight line, and
        // closing the path draws the flat base at y 18.5.
        c.arcTo(QRectF(2.5, 10.5, 8, 8), 270, -180);
        c.arcTo(QRectF(6, 5, 11, 11), 160, -150);
        c.arcTo(QRectF(14.5, 10, 7.5, 8.5), 90, -180);
        c.closeSubpath();
        p.drawPath(c);
    };
    // Two arrows chasing each other round a circle.
    auto circling = [&](QPointF centre, double r) {
        const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        // drawArc counts in sixteenths of a degree, hence the factor 16. The arcs cover 30 to 170
        // and 210 to 350 degrees, leaving two gaps of 40 degrees for the arrowheads.
        p.drawArc(box, 30 * 16, 140 * 16);
        p.drawArc(box, 210 * 16, 140 * 16);
        const double a1 = 30 * M_PI / 180;
        // The sine is subtracted because y grows downwards while angles run counter-clockwise. For
        // centre (12, 12) and radius 7.5 the tip is at about (18.5, 8.25), the 30-degree end of
        // the first arc.
        const QPointF end1(centre.x() + r * std::cos(a1), centre.y() - r * std::sin(a1));
        p.drawPolyline(QPolygonF{end1 + QPointF(-3, -1), end1, end1 + QPointF(0.5, -3)});
        // The second tip is the first mirrored through the centre, so (18.5, 8.25) becomes (5.5,
        // 15.75), at 210 degrees. Its arms use the first arrowhead's offsets with the signs turned
        // round.
        const QPointF end2(2 * centre.x() - end1.x(), 2 * centre.y() - end1.y());
        p.drawPolyline(QPolygonF{end2 + QPointF(3, 1), end2, end2 + QPointF(-0.5, 3)});
    };
    // There is no default: a value without a case draws nothing and leaves the pixmap transparent.
    // Cases that declare a local variable have braces, because C++ forbids jumping to a later
    // label past an initialisation in the same scope.
    switch (icon) {
    case AppIcon::Till:
        p.drawRoundedRect(QRectF(3, 10, 18, 10), 2, 2);
        p.drawRect(QRectF(6, 4, 12, 6));
        p.drawLine(QPointF(8, 7), QPointF(16, 7));
        for (double x : {7.0, 12.0, 17.0}) fillDot(QPointF(x, 14), 1.1);
        p.drawLine(QPointF(7, 17.5), QPointF(17, 17.5));
        break;
    case AppIcon::Dashboard:
        p.drawRoundedRect(QRectF(3.5, 3.5, 7.5, 9), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 3.5, 7.5, 5.5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(3.5, 14.5, 7.5, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 11, 7.5, 9.5), 1.5, 1.5);
        break;
    case AppIcon::Receipt: {
        QPainterPath path;
        path.moveTo(6, 3);
        path.lineTo(18, 3);
        path.lineTo(18, 21);
        // The torn lower edge runs from right to left, 3 units per pass: the first goes from (18,
        // 21) over (16.5, 19.5) to (15, 21), and the fourth ends at the left corner (6, 21).
        for (int i = 0; i < 4; ++i) {
            path.lineTo(16.5 - i * 3, 19.5);
            path.lineTo(15 - i * 3, 21);
        }
        path.lineTo(6, 21);
        path.closeSubpath();
        p.drawPath(path);
        for (double y : {7.5, 11.0, 14.5}) p.drawLine(QPointF(9, y), QPointF(15, y));
        break;
    }
    case AppIcon::Box: {
        // The lid is a rhombus seen from above. The lines below reuse its left, right and front
        // corners, so moving one of these means moving its edges too.
        QPolygonF top{{12, 3}, {20.5, 7.5}, {12, 12}, {3.5, 7.5}};
        p.drawPolygon(top);
        p.drawLine(QPointF(3.5, 7.5), QPointF(3.5, 16.5));
        p.drawLine(QPointF(20.5, 7.5), QPointF(20.5, 16.5));
        p.drawLine(QPointF(3.5, 16.5), QPointF(12, 21));
        p.drawLine(QPointF(20.5, 16.5), QPointF(12, 21));
        p.drawLine(QPointF(12, 12), QPointF(12, 21));
        break;
    }
    case AppIcon::People:
        p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        // A half turn from 0 degrees draws the upper half of the ellipse, so the shoulders fill
        // just the top half of the rectangle: 13.5 to 19 here. The other figures of people are
        // built the same way.
        p.drawArc(QRectF(3, 13.5, 12, 11), 0, 180 * 16);
        p.drawEllipse(QPointF(16.5, 9), 2.6, 2.6);
        p.drawArc(QRectF(13.5, 14.5, 8, 8), 0, 180 * 16);
        break;
    case AppIcon::CartArrow:
        // One stroke makes handle, front, floor, back and rim. It ends on the slanted front, whose
        // x at height 7.5 is 5.5 + 2.5 * 3.5 / 11.5, about 6.3, so the basket looks closed.
        p.drawPolyline(QPolygonF{{2.5, 4}, {5.5, 4}, {8, 15.5}, {18.5, 15.5}, {20.5, 7.5}, {6.3, 7.5}});
        fillDot(QPointF(9.5, 19.5), 1.5);
        fillDot(QPointF(17, 19.5), 1.5);
        p.drawLine(QPointF(13.5, 9), QPointF(13.5, 13.5));
        p.drawPolyline(QPolygonF{{11.5, 11.5}, {13.5, 13.5}, {15.5, 11.5}});
        break;
    case AppIcon::Lorry:
        p.drawRect(QRectF(2.5, 6, 11.5, 10));
        // The cab starts and ends at x 14, the right edge of the load box (2.5 + 11.5), which
        // serves as its rear wall.
        p.drawPolyline(QPolygonF{{14, 9}, {18, 9}, {21.5, 12.5}, {21.5, 16}, {14, 16}});
        p.drawEllipse(QPointF(7, 18), 2, 2);
        p.drawEllipse(QPointF(17.5, 18), 2, 2);
        break;
    case AppIcon::Banknotes:
        p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 1.5, 1.5);
        p.drawEllipse(QPointF(12, 12), 2.8, 2.8);
        fillDot(QPointF(6, 12), 1);
        fillDot(QPointF(18, 12), 1);
        break;
    case AppIcon::BarChart:
        p.drawLine(QPointF(3, 20.5), QPointF(21, 20.5));
        // Top plus height is 20.5 for the three bars, so they stand on the base line; a changed
        // top needs a changed height.
        p.drawRect(QRectF(5, 12, 3.5, 8.5));
        p.drawRect(QRectF(10.5, 6, 3.5, 14.5));
        p.drawRect(QRectF(16, 9.5, 3.5, 11));
        break;
    case AppIcon::Wallet:
        p.drawRoundedRect(QRectF(3, 6, 18, 14), 2.5, 2.5);
        p.drawLine(QPointF(5, 6), QPointF(16, 3.2));
        // The clasp ends at 14.5 + 6.5 = 21, flush with the wallet's right edge.
        p.drawRoundedRect(QRectF(14.5, 10.5, 6.5, 5), 1.5, 1.5);
        fillDot(QPointF(17.3, 13), 1);
        break;
    case AppIcon::Sparkles: {
        // The centre is the control point of the four curves, which pulls the sides inwards and
        // leaves four sharp points at distance r.
        auto star = [&](QPointF c, double r) {
            QPainterPath s;
            s.moveTo(c.x(), c.y() - r);
            s.quadTo(c, QPointF(c.x() + r, c.y()));
            s.quadTo(c, QPointF(c.x(), c.y() + r));
            s.quadTo(c, QPointF(c.x() - r, c.y()));
            s.quadTo(c, QPointF(c.x(), c.y() - r));
            p.drawPath(s);
        };
        star(QPointF(10, 13), 7.5);
        star(QPointF(18.5, 5.5), 3.2);
        break;
    }
    case AppIcon::Grid:
        // Squares of 7 at 3.5 and 13.5 leave a gap of 3 between them and a margin of 3.5 on both
        // sides.
        for (double x : {3.5, 13.5})
            for (double y : {3.5, 13.5}) p.drawRoundedRect(QRectF(x, y, 7, 7), 1.5, 1.5);
        break;
    case AppIcon::Gear: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        QPainterPath g;
        // Sixteen points, 22.5 degrees apart, alternate between radius 9 and 6.8 and so give eight
        // teeth. The first must be a moveTo, as a lineTo on an empty path would start from (0, 0).
        for (int i = 0; i < 16; ++i) {
            const double a = i * M_PI / 8;
            const double r = (i % 2 == 0) ? 9 : 6.8;
            const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
            if (i == 0) g.moveTo(pt); else g.lineTo(pt);
        }
        g.closeSubpath();
        p.drawPath(g);
        break;
    }
    case AppIcon::Menu:
        for (double y : {6.5, 12.0, 17.5}) p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case AppIcon::MenuOpen:
        // The middle bar stops at 14 to leave room for the arrowhead. Comparing doubles with ==
        // holds here because y is the very literal from the list, not a computed value.
        for (double y : {6.5, 12.0, 17.5}) p.drawLine(QPointF(4, y), QPointF(y == 12.0 ? 14 : 20, y));
        p.drawPolyline(QPolygonF{{17, 9.5}, {19.5, 12}, {17, 14.5}});
        break;
    case AppIcon::Keyboard:
        p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
        for (double x : {6.0, 9.5, 13.0, 16.5, 20.0 - 2}) fillDot(QPointF(x, 9.7), 0.9);
        for (double x : {7.5, 11.0, 14.5}) fillDot(QPointF(x, 12.5), 0.9);
        p.drawLine(QPointF(8, 15.3), QPointF(16, 15.3));
        break;
    case AppIcon::Logout:
        // The door frame is open on the right, where the arrow passes out.
        p.drawPolyline(QPolygonF{{13, 4}, {5, 4}, {5, 20}, {13, 20}});
        p.drawLine(QPointF(10, 12), QPointF(20.5, 12));
        p.drawPolyline(QPolygonF{{17, 8.5}, {20.5, 12}, {17, 15.5}});
        break;
    case AppIcon::Lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        // The half ellipse ends at y 9.5, the middle of its rectangle, and the two short lines
        // carry the shackle down to the body at 10.5.
        p.drawArc(QRectF(8, 3.5, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 9.5), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 9.5), QPointF(16, 10.5));
        fillDot(QPointF(12, 15.5), 1.3);
        break;
    case AppIcon::Person:
        p.drawEllipse(QPointF(12, 8), 3.8, 3.8);
        p.drawArc(QRectF(4.5, 14, 15, 13), 0, 180 * 16);
        break;
    case AppIcon::Shop:
        p.drawPolyline(QPolygonF{{3, 9}, {5, 4}, {19, 4}, {21, 9}});
        p.drawLine(QPointF(3, 9), QPointF(21, 9));
        p.drawPolyline(QPolygonF{{4.5, 11}, {4.5, 20.5}, {19.5, 20.5}, {19.5, 11}});
        p.drawRect(QRectF(10, 14.5, 4, 6));
        break;
    case AppIcon::Phone:
        p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
        p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
        break;
    case AppIcon::Badge:
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawEllipse(QPointF(8.5, 11), 2.2, 2.2);
        p.drawArc(QRectF(5, 14, 7, 6), 0, 180 * 16);
        p.drawLine(QPointF(13.5, 10), QPointF(18, 10));
        p.drawLine(QPointF(13.5, 14), QPointF(17, 14));
        break;
    case AppIcon::Stop:
        p.save();
        // The pen stays on while filling, so the square grows by 0.9 on every side.
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        p.restore();
        break;
    case AppIcon::Photo:
        // Differs from Picture by a filled sun and a slightly lower frame; the line of hills is
        // the same.
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        fillDot(QPointF(8.5, 9.5), 1.6);
        p.drawPolyline(QPolygonF{{3.5, 17.5}, {9, 12.5}, {13, 16}, {16, 13}, {20.5, 17}});
        break;
    case AppIcon::Check:
        p.drawPolyline(QPolygonF{{5, 12.5}, {10, 17.5}, {19, 7}});
        break;
    case AppIcon::Plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case AppIcon::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case AppIcon::Inbox:
        // The three strokes meet at (3, 13) and (21, 13); the middle one dips to 16 as the mouth
        // of the tray.
        p.drawPolyline(QPolygonF{{3, 13}, {6, 4.5}, {18, 4.5}, {21, 13}});
        p.drawPolyline(QPolygonF{{3, 13}, {8, 13}, {9.5, 16}, {14.5, 16}, {16, 13}, {21, 13}});
        p.drawPolyline(QPolygonF{{3, 13}, {3, 19.5}, {21, 19.5}, {21, 13}});
        break;
    case AppIcon::CloudOff:
        cloud();
        p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        break;
    case AppIcon::WifiOff:
        // From 45 degrees over a further 90 gives a quarter circle centred on the top, so the
        // waves open upwards from the dot. The stroke across is the one CloudOff uses.
        p.drawArc(QRectF(2.5, 5, 19, 19), 45 * 16, 90 * 16);
        p.drawArc(QRectF(6, 9, 12, 12), 45 * 16, 90 * 16);
        fillDot(QPointF(12, 18.5), 1.4);
        p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        break;
    // Both names share one picture and cannot be told apart on screen.
    case AppIcon::Sync:
    case AppIcon::Refresh:
        circling(QPointF(12, 12), 7.5);
        break;
    case AppIcon::CloudDone:
        cloud();
        p.drawPolyline(QPolygonF{{9, 13.5}, {11.2, 15.7}, {15.2, 11.5}});
        break;
    case AppIcon::CloudUpload:
        cloud();
        p.drawLine(QPointF(12, 16.5), QPointF(12, 10.5));
        p.drawPolyline(QPolygonF{{9.5, 13}, {12, 10.5}, {14.5, 13}});
        break;
    case AppIcon::ErrorCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        fillDot(QPointF(12, 16.5), 1.2);
        break;
    case AppIcon::Computer:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        p.drawLine(QPointF(12, 16), QPointF(12, 19.5));
        p.drawLine(QPointF(8, 19.5), QPointF(16, 19.5));
        break;
    case AppIcon::Key:
        p.drawEllipse(QPointF(7.5, 12), 3.8, 3.8);
        // The shaft starts on the rim of the ring, at 7.5 + 3.8 = 11.3.
        p.drawLine(QPointF(11.3, 12), QPointF(21, 12));
        p.drawLine(QPointF(17.5, 12), QPointF(17.5, 15.5));
        p.drawLine(QPointF(20.5, 12), QPointF(20.5, 14.5));
        break;
    case AppIcon::Bin:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF{{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}});
        p.drawPolyline(QPolygonF{{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}});
        p.drawLine(QPointF(10.3, 10), QPointF(10.3, 17));
        p.drawLine(QPointF(13.7, 10), QPointF(13.7, 17));
        break;
    case AppIcon::PersonAdd:
        // The figure sits left of the middle, unlike Person, to make room for the plus centred on
        // (19, 9.5).
        p.drawEllipse(QPointF(10, 8), 3.6, 3.6);
        p.drawArc(QRectF(3, 14, 14, 13), 0, 180 * 16);
        p.drawLine(QPointF(19, 6.5), QPointF(19, 12.5));
        p.drawLine(QPointF(16, 9.5), QPointF(22, 9.5));
        break;
    case AppIcon::Calendar:
    case AppIcon::CalendarCheck:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
        p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
        // The page is common to both calendars; a tick takes the place of the five day dots.
        if (icon == AppIcon::CalendarCheck) {
            p.drawPolyline(QPolygonF{{8.5, 15}, {11, 17.5}, {15.5, 12.5}});
        } else {
            for (double x : {8.0, 12.0, 16.0}) fillDot(QPointF(x, 13.5), 1);
            for (double x : {8.0, 12.0}) fillDot(QPointF(x, 17), 1);
        }
        break;
    case AppIcon::History:
        // The negative sweep runs clockwise from 200 degrees over left, top and right to the
        // bottom, leaving 70 degrees open at the lower left. The arrowhead sits near the start of
        // the arc, so it points back in time, against the clock.
        p.drawArc(QRectF(4, 4, 16, 16), 200 * 16, -290 * 16);
        p.drawPolyline(QPolygonF{{3, 9}, {4.6, 13}, {8.2, 10.8}});
        p.drawPolyline(QPolygonF{{12, 8}, {12, 12}, {15, 14}});
        break;
    case AppIcon::Checklist:
        p.drawPolyline(QPolygonF{{3.5, 7}, {5.3, 8.8}, {8.5, 5.5}});
        p.drawPolyline(QPolygonF{{3.5, 15}, {5.3, 16.8}, {8.5, 13.5}});
        p.drawLine(QPointF(11.5, 7.5), QPointF(20.5, 7.5));
        p.drawLine(QPointF(11.5, 15.5), QPointF(20.5, 15.5));
        break;
    case AppIcon::Expand:
        p.drawPolyline(QPolygonF{{6, 9.5}, {12, 15.5}, {18, 9.5}});
        break;
    // Back points right and Forward left, which suits right-to-left reading. The drawing takes no
    // account of the language, so a left-to-right screen gets the same directions.
    case AppIcon::Back:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF{{13.5, 5.5}, {20, 12}, {13.5, 18.5}});
        break;
    case AppIcon::Unlink:
        // A corner radius of 3 is half the height of 6, which rounds the ends of the two links
        // fully.
        p.drawRoundedRect(QRectF(2.5, 9, 8.5, 6), 3, 3);
        p.drawRoundedRect(QRectF(13, 9, 8.5, 6), 3, 3);
        p.drawLine(QPointF(9, 4), QPointF(10.5, 6.5));
        p.drawLine(QPointF(15, 20), QPointF(13.5, 17.5));
        break;
    case AppIcon::Search:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
    case AppIcon::Sort:
        p.drawLine(QPointF(8, 4), QPointF(8, 20));
        p.drawPolyline(QPolygonF{{4.5, 7.5}, {8, 4}, {11.5, 7.5}});
        p.drawLine(QPointF(16, 4), QPointF(16, 20));
        p.drawPolyline(QPolygonF{{12.5, 16.5}, {16, 20}, {19.5, 16.5}});
        break;
    case AppIcon::Print:
        p.drawRect(QRectF(7, 3.5, 10, 5));
        // The body spans 8.5 to 16.5. The upper sheet rests on it, while the lower one begins
        // inside it at 13.5 and hangs out below.
        p.drawRoundedRect(QRectF(3.5, 8.5, 17, 8), 2, 2);
        p.drawRect(QRectF(7, 13.5, 10, 7));
        break;
    case AppIcon::Edit:
        p.drawPolygon(QPolygonF{{4, 20}, {5, 15.5}, {15.5, 5}, {19, 8.5}, {8.5, 19}});
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        break;
    case AppIcon::Swap:
        p.drawLine(QPointF(4, 8), QPointF(19, 8));
        p.drawPolyline(QPolygonF{{15.5, 4.5}, {19, 8}, {15.5, 11.5}});
        p.drawLine(QPointF(20, 16), QPointF(5, 16));
        p.drawPolyline(QPolygonF{{8.5, 12.5}, {5, 16}, {8.5, 19.5}});
        break;
    case AppIcon::ArrowIn:
        // ArrowIn runs down to the left and ArrowOut up to the right along the same diagonal.
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        p.drawPolyline(QPolygonF{{6, 9}, {6, 18}, {15, 18}});
        break;
    case AppIcon::ArrowOut:
        p.drawLine(QPointF(6, 18), QPointF(18, 6));
        p.drawPolyline(QPolygonF{{9, 6}, {18, 6}, {18, 15}});
        break;
    case AppIcon::Document:
        p.drawPolygon(QPolygonF{{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
        // The fold joins the two ends of the cut corner, (14, 3) and (19, 8), so these points must
        // agree with the sheet's outline.
        p.drawPolyline(QPolygonF{{14, 3}, {14, 8}, {19, 8}});
        p.drawLine(QPointF(9, 13), QPointF(16, 13));
        p.drawLine(QPointF(9, 17), QPointF(14, 17));
        break;
    case AppIcon::Minus:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case AppIcon::Sweep:
        p.drawLine(QPointF(19.5, 3.5), QPointF(12.5, 11.5));
        p.drawPolygon(QPolygonF{{9.5, 10}, {15, 15}, {12, 20.5}, {3.5, 13.5}});
        p.drawLine(QPointF(6.5, 16), QPointF(9, 14));
        break;
    case AppIcon::Label:
        // Tag has this same outline and differs just in its hole, a ring there and a filled dot
        // here.
        p.drawPolygon(QPolygonF{{3.5, 3.5}, {12, 3.5}, {20.5, 12}, {12, 20.5}, {3.5, 12}});
        fillDot(QPointF(8, 8), 1.4);
        break;
    case AppIcon::Mic:
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        // Starting at 180 degrees draws the lower half of the ellipse, a holder under the capsule.
        // Its lowest point is 6 + 11.5 = 17.5, where the stem begins.
        p.drawArc(QRectF(5.5, 6, 13, 11.5), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
        break;
    case AppIcon::CheckCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF{{7.5, 12.5}, {10.5, 15.5}, {16.5, 9}});
        break;
    case AppIcon::CartAdd:
        // Basket and wheels repeat those of CartArrow, so a change to one cart belongs in both.
        p.drawPolyline(QPolygonF{{2.5, 4}, {5.5, 4}, {8, 15.5}, {18.5, 15.5}, {20.5, 7.5}, {6.3, 7.5}});
        fillDot(QPointF(9.5, 19.5), 1.5);
        fillDot(QPointF(17, 19.5), 1.5);
        p.drawLine(QPointF(13.5, 9), QPointF(13.5, 14));
        p.drawLine(QPointF(11, 11.5), QPointF(16, 11.5));
        break;
    case AppIcon::Scale:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15), 3, 3);
        p.drawArc(QRectF(7, 8, 10, 8), 0, 180 * 16);
        // The needle starts at (12, 12), the centre of the dial's ellipse.
        p.drawLine(QPointF(12, 12), QPointF(14, 9.5));
        break;
    case AppIcon::Block:
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        // The bar reaches 6 units each way along both axes, about 8.49 from the centre, so it ends
        // on the ring of radius 8.5.
        p.drawLine(QPointF(6, 18), QPointF(18, 6));
        break;
    case AppIcon::Category:
        p.drawPolygon(QPolygonF{{12, 3.5}, {16.5, 10.5}, {7.5, 10.5}});
        p.drawEllipse(QPointF(7.5, 16.5), 3.8, 3.8);
        p.drawRect(QRectF(13.5, 13, 7, 7));
        break;
    case AppIcon::Ruler:
        p.drawRoundedRect(QRectF(2.5, 8, 19, 8), 1.5, 1.5);
        // The marks at 10 and 18 are longer, ending at 13 instead of 11.
        for (double x : {6.0, 10.0, 14.0, 18.0}) p.drawLine(QPointF(x, 8), QPointF(x, x == 10.0 || x == 18.0 ? 13 : 11));
        break;
    case AppIcon::Barcode:
        // Four corner brackets frame the bars like a scanner's view.
        p.drawPolyline(QPolygonF{{3, 8}, {3, 4}, {7, 4}});
        p.drawPolyline(QPolygonF{{17, 4}, {21, 4}, {21, 8}});
        p.drawPolyline(QPolygonF{{21, 16}, {21, 20}, {17, 20}});
        p.drawPolyline(QPolygonF{{7, 20}, {3, 20}, {3, 16}});
        for (double x : {7.0, 10.0, 12.5, 16.0}) p.drawLine(QPointF(x, 8), QPointF(x, 16));
        break;
    case AppIcon::Picture:
        p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2, 2);
        p.drawEllipse(QPointF(8.5, 9.5), 1.8, 1.8);
        p.drawPolyline(QPolygonF{{3.5, 17.5}, {9, 12.5}, {13, 16}, {16, 13}, {20.5, 17}});
        break;
    case AppIcon::DropDown:
        p.drawPolyline(QPolygonF{{7, 10}, {12, 15}, {17, 10}});
        break;
    case AppIcon::Eye:
    case AppIcon::EyeOff: {
        QPainterPath eye;
        eye.moveTo(2.5, 12);
        // A quadratic curve goes halfway to its control point: with ends at 12 and the control at
        // 2 the upper lid peaks at y 7, and the lower one mirrors it at 17.
        eye.quadTo(12, 2, 21.5, 12);
        eye.quadTo(12, 22, 2.5, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (icon == AppIcon::EyeOff) p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case AppIcon::Bank:
        p.drawPolygon(QPolygonF{{12, 3}, {21, 8}, {3, 8}});
        for (double x : {6.0, 10.0, 14.0, 18.0}) p.drawLine(QPointF(x, 10.5), QPointF(x, 17));
        p.drawLine(QPointF(3, 20), QPointF(21, 20));
        break;
    case AppIcon::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        fillDot(QPointF(12, 7.5), 1.2);
        break;
    case AppIcon::Shield:
        // The lambda is called on the spot, which keeps the path local to it, so this case needs
        // no braces. The left side mirrors the right about x 12: 19.5 becomes 4.5 and 17 becomes
        // 7.
        p.drawPath([] {
            QPainterPath shield;
            shield.moveTo(12, 2.5);
            shield.lineTo(19.5, 5.5);
            shield.cubicTo(19.5, 13, 17, 18, 12, 21.5);
            shield.cubicTo(7, 18, 4.5, 13, 4.5, 5.5);
            shield.closeSubpath();
            return shield;
        }());
        p.drawPolyline(QPolygonF{{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
        break;
    case AppIcon::Calculator:
        p.drawRoundedRect(QRectF(5, 2.5, 14, 19), 2, 2);
        p.drawRect(QRectF(8, 5.5, 8, 3.5));
        for (double y : {12.5, 15.5, 18.5}) {
            for (double x : {8.5, 12.0, 15.5}) fillDot(QPointF(x, y), 0.9);
        }
        break;
    case AppIcon::Note:
        p.drawPolygon(QPolygonF{{5, 3}, {19, 3}, {19, 15}, {13, 21}, {5, 21}});
        p.drawPolyline(QPolygonF{{19, 15}, {13, 15}, {13, 21}});
        p.drawLine(QPointF(8, 8), QPointF(16, 8));
        p.drawLine(QPointF(8, 11.5), QPointF(14, 11.5));
        break;
    case AppIcon::Share:
        p.drawEllipse(QPointF(17.5, 5.5), 2.5, 2.5);
        p.drawEllipse(QPointF(6.5, 12), 2.5, 2.5);
        p.drawEllipse(QPointF(17.5, 18.5), 2.5, 2.5);
        // The links run from rim to rim, not from centre to centre, as the hollow circles would
        // show lines inside them. The rim of the left circle towards the upper one lies near
        // (8.65, 10.73), rounded here to (8.7, 10.8).
        p.drawLine(QPointF(8.7, 10.8), QPointF(15.3, 6.8));
        p.drawLine(QPointF(8.7, 13.2), QPointF(15.3, 17.2));
        break;
    case AppIcon::Headset:
        p.drawArc(QRectF(4, 4, 16, 16), 0, 180 * 16);
        // The ear pieces begin at y 12, where the half-circle band ends.
        p.drawRoundedRect(QRectF(3.5, 12, 4, 6.5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(16.5, 12, 4, 6.5), 1.5, 1.5);
        p.drawPolyline(QPolygonF{{18.5, 18.5}, {18.5, 20.5}, {13, 20.5}});
        break;
    case AppIcon::Update:
        // The radius is 8 rather than the 7.5 of Sync, giving the arrow inside a little more room.
        circling(QPointF(12, 12), 8);
        p.drawLine(QPointF(12, 8.5), QPointF(12, 15));
        p.drawPolyline(QPolygonF{{9.5, 12.5}, {12, 15}, {14.5, 12.5}});
        break;
    case AppIcon::Download:
        p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
        p.drawPolyline(QPolygonF{{7.5, 10.5}, {12, 15}, {16.5, 10.5}});
        p.drawPolyline(QPolygonF{{4, 15.5}, {4, 20}, {20, 20}, {20, 15.5}});
        break;
    case AppIcon::Globe:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        // A narrow ellipse as high as the globe stands for the meridians.
        p.drawEllipse(QPointF(12, 12), 4, 9);
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case AppIcon::OpenNew:
        // The frame is left open at the upper right, where the arrow leaves it.
        p.drawPolyline(QPolygonF{{11, 4.5}, {4.5, 4.5}, {4.5, 19.5}, {19.5, 19.5}, {19.5, 13}});
        p.drawLine(QPointF(11, 13), QPointF(20, 4));
        p.drawPolyline(QPolygonF{{14, 4}, {20, 4}, {20, 10}});
        break;
    case AppIcon::Send:
        p.drawPolygon(QPolygonF{{3, 4}, {21, 12}, {3, 20}, {6, 12}});
        p.drawLine(QPointF(6, 12), QPointF(13, 12));
        break;
    case AppIcon::Tag:
        p.drawPolygon(QPolygonF{{3.5, 3.5}, {12, 3.5}, {20.5, 12}, {12, 20.5}, {3.5, 12}});
        p.drawEllipse(QPointF(8, 8), 1.5, 1.5);
        break;
    case AppIcon::Warehouse:
        p.drawPolyline(QPolygonF{{3, 20.5}, {3, 8}, {12, 3.5}, {21, 8}, {21, 20.5}});
        // The door reaches 12 + 8.5 = 20.5, level with the foot of the walls.
        p.drawRect(QRectF(7, 12, 10, 8.5));
        p.drawLine(QPointF(7, 15), QPointF(17, 15));
        p.drawLine(QPointF(7, 18), QPointF(17, 18));
        break;
    case AppIcon::Clipboard:
        p.drawRoundedRect(QRectF(5, 4.5, 14, 17), 2, 2);
        p.drawRoundedRect(QRectF(9, 2.5, 6, 4), 1, 1);
        p.drawPolyline(QPolygonF{{8.5, 14}, {10.5, 16}, {15.5, 11}});
        break;
    case AppIcon::Forward:
        p.drawLine(QPointF(20, 12), QPointF(4, 12));
        p.drawPolyline(QPolygonF{{10.5, 5.5}, {4, 12}, {10.5, 18.5}});
        break;
    case AppIcon::MoreVertical:
        for (double y : {5.5, 12.0, 18.5}) fillDot(QPointF(12, y), 1.8);
        break;
    case AppIcon::Cloud:
        cloud();
        break;
    case AppIcon::Save:
        p.drawPolygon(QPolygonF{{4, 4}, {17, 4}, {20, 7}, {20, 20}, {4, 20}});
        p.drawRect(QRectF(8, 4, 7, 5));
        // The label ends at 13 + 7 = 20, on the lower edge of the disk, as the shutter above
        // starts on the upper edge at 4.
        p.drawRect(QRectF(7.5, 13, 9, 7));
        break;
    }
}

}  // namespace

QPixmap iconPixmap(AppIcon icon, const QColor& color, int size) {
    // At least two device pixels per unit are used, so icons also stay sharp on a plain screen:
    // size 24 at ratio 1 still gives a pixmap of 48 by 48.
    const qreal ratio = qApp != nullptr ? qMax<qreal>(2.0, qApp->devicePixelRatio()) : 2.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    // Set before the painter opens, the ratio makes it work in logical units. The scale below is
    // therefore size / 24 without the ratio, 2 for size 48.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it must be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    draw(painter, icon, color);
    return pixmap;
}

QIcon appIcon(AppIcon icon, const QColor& color) {
    QIcon result;
    // Each size is drawn afresh, which keeps strokes cleaner than shrinking one picture; QIcon
    // then chooses among the six. The colour is fixed in the pixels, so another colour needs
    // another call.
    for (int size : {16, 20, 24, 32, 48, 64}) result.addPixmap(iconPixmap(icon, color, size));
    return result;
}

}  // namespace tpos
