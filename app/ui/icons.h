#pragma once
// The application's small line icons, drawn in code so they look the same on every system.
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tpos {

enum class AppIcon {
    Till, Dashboard, Receipt, Box, People, CartArrow, Lorry, Banknotes, BarChart, Wallet, Sparkles,
    Grid, Gear, Menu, MenuOpen, Keyboard, Logout, Lock, Person, Shop, Phone, Badge, Plus, Close, Inbox,
    CloudOff, WifiOff, Sync, CloudDone, CloudUpload, ErrorCircle, Computer, Key, Bin, PersonAdd, Refresh, Unlink,
    Back,  // points to the right: the start of a right-to-left page
    Search, Sort, Print, Edit, Swap, ArrowIn, ArrowOut, Document,
    Minus, Sweep, Label, Mic, CheckCircle, CartAdd, Scale,
    Stop, Photo, Check,
    Calendar, CalendarCheck, History, Checklist, Expand,
    Block, Category, Ruler, Barcode, Picture, DropDown,
    MoreVertical,  // three dots one above the other: a menu of actions
    Eye, EyeOff, Bank, Info, Shield, Calculator, Note, Share, Headset, Update, Download, Globe,
    OpenNew, Send, Tag, Warehouse, Clipboard,
    Forward,  // points to the left: the end of a right-to-left page
    Cloud, Save,
};

QPixmap iconPixmap(AppIcon icon, const QColor& color, int size);
QIcon appIcon(AppIcon icon, const QColor& color);

}  // namespace tpos
