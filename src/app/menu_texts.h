// Every caption and shortcut the main window's menus, its context menu and the add-target dialog show,
// spelled exactly as the user sees them in Chinese; UiText (app/translations.h) gives each in the interface's
// language. Constant data; safe on any thread. The thirteen option items take
// their captions from settings/display_options.h.
#pragma once

#include <QtGlobal>

namespace tarvelin {

inline constexpr char kWindowCaption[] = "Tarvelin";
inline constexpr char kSettingsMenuCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "设置");
inline constexpr char kToggleSamplingCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "开始/暂停(&S)");
inline constexpr char kAddTargetCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "添加域名/网站...(&A)");
inline constexpr char kTextBackgroundCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "文本背景色...(&B)");
inline constexpr char kBackgroundCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "背景色...(&C)");
inline constexpr char kHotTrackingMenuCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "热点追踪(&M)");
inline constexpr char kSaveSettingsCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "保存设置(&S)");

inline constexpr char kToggleSamplingShortcut[] = "F1";
inline constexpr char kAddTargetShortcut[] = "Ctrl+A";
inline constexpr char kTextBackgroundShortcut[] = "Ctrl+B";
inline constexpr char kBackgroundShortcut[] = "Ctrl+C";
inline constexpr char kSaveSettingsShortcut[] = "Ctrl+S";

// The header context menu. Its item shows "Del" after the tab but binds no key, so Del does nothing.
inline constexpr char kContextMenuCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "右键菜单");
inline constexpr char kDeleteTargetCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "删除(&D)\tDel");

inline constexpr char kTimeColumnCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "时间");

inline constexpr char kAddTargetDialogCaption[] = QT_TRANSLATE_NOOP("Tarvelin", "添加域名/网址");
inline constexpr char kTitleLabelText[] = QT_TRANSLATE_NOOP("Tarvelin", "标题:");
inline constexpr char kAddressLabelText[] = QT_TRANSLATE_NOOP("Tarvelin", "域名/网址:");
inline constexpr char kOkButtonText[] = QT_TRANSLATE_NOOP("Tarvelin", "确定(&O)");
inline constexpr char kCancelButtonText[] = QT_TRANSLATE_NOOP("Tarvelin", "取消(&C)");

}  // namespace tarvelin
