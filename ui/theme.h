#pragma once

class QApplication;

namespace quarnel {

// The dark look with blue accents, whatever the desktop's own setting.
void apply_dark_theme(QApplication& app);

// Style sheet of a framed panel with rounded corners.
inline constexpr const char* PANEL_STYLE =
    "QFrame#panel { background-color: #2B2B2B; border: 1px solid #3A3A3A; border-radius: 8px; }";

}  // namespace quarnel
