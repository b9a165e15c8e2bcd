// Numbers of the dialog templates, controls, strings and pictures. The numbers are part of the
// program's interface: the format control asks for texts and controls by them.
#pragma once

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
// IDD_MAIN_DIALOG shares 102 with IDS_CAPTION. Only the IDS_ numbers meet in vres::LoadString's
// switch, where two equal ones would not compile, so a clash across groups never reaches that
// lookup.
inline constexpr int IDD_MAIN_DIALOG = 102;

// Commands.
inline constexpr int IDOK = 1;
// CAboutDlg::DoModal returns IDOK when the box is accepted and IDCANCEL for any other result, so
// callers compare against these two values.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDM_ABOUTBOX = 16;

// Controls of the main dialog.
inline constexpr int IDC_START = 1002;
inline constexpr int IDC_DISK_SIZE = 1003;
inline constexpr int IDC_CARD_SD = 1004;
inline constexpr int IDC_CARD_MMC = 1005;
inline constexpr int IDC_CARD_CF = 1006;
inline constexpr int IDC_LABEL = 1007;
inline constexpr int IDC_PROGRESS = 1009;
inline constexpr int IDC_RESULT = 1013;
inline constexpr int IDC_RESULT_HINT = 1014;
inline constexpr int IDC_LABEL_CAPTION = 1016;
inline constexpr int IDC_PICTURE_CF = 1017;
inline constexpr int IDC_PICTURE_MMC = 1018;
inline constexpr int IDC_PICTURE_SD = 1019;
inline constexpr int IDC_DRIVE_CAPTION = 1020;
inline constexpr int IDC_SIZE_CAPTION = 1021;
inline constexpr int IDC_CARD_GROUP = 1024;
inline constexpr int IDC_SD_CAPTION = 1026;
inline constexpr int IDC_MMC_CAPTION = 1027;
inline constexpr int IDC_CF_CAPTION = 1028;
inline constexpr int IDC_COMPLETE = 1031;
inline constexpr int IDC_DRIVE = 1032;
inline constexpr int IDC_COMPLETE_CAPTION = 1033;
inline constexpr int IDC_OPTIMIZED = 1034;
inline constexpr int IDC_OPTIMIZED_CAPTION = 1035;

// Controls of the about box.
inline constexpr int IDC_ABOUT_VERSION = 1022;
// The about box finds its controls by these names, set as object names, and not by their numbers.
inline constexpr int IDC_ABOUT_NOTICE = 1023;

// Strings.
inline constexpr int IDS_ABOUTBOX = 101;
// Every IDS_ number here has a case in vres::LoadString; a number added without a case there
// yields an empty string.
inline constexpr int IDS_CAPTION = 102;
inline constexpr int IDS_DISK_DRIVE = 103;
inline constexpr int IDS_DISK_SIZE = 104;
inline constexpr int IDS_FORMAT_LABEL = 106;
inline constexpr int IDS_OPTIMIZED_FORMAT = 107;
inline constexpr int IDS_COMPLETE_FORMAT = 108;
inline constexpr int IDS_CONFIRM_DELETE = 111;
inline constexpr int IDS_COMPLETE_NOTE = 112;
inline constexpr int IDS_OPTIMIZED_NOTE = 113;
inline constexpr int IDS_SUCCESS = 115;
inline constexpr int IDS_FAIL = 116;
inline constexpr int IDS_REINSERT = 117;
inline constexpr int IDS_FORMAT_ERROR = 118;
inline constexpr int IDS_DEFAULT_LABEL = 119;
inline constexpr int IDS_NOTICE = 120;
// CAboutDlg::VersionLine places this text between the program name and the version number.
inline constexpr int IDS_VERSION = 121;
inline constexpr int IDS_WRITE_PROTECT = 122;

// Pictures and the icon.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDB_LOGO = 130;
inline constexpr int IDB_BACKGROUND = 142;
inline constexpr int IDB_CF_GREY = 145;
inline constexpr int IDB_CF_RED = 146;
inline constexpr int IDB_MMC_GREY = 147;
inline constexpr int IDB_MMC_RED = 148;
inline constexpr int IDB_SD_GREY = 149;
inline constexpr int IDB_SD_RED = 150;
// CBitmapButton::LoadBitmaps takes its three numbers in the order normal, pressed, focused, which
// is not the order listed here (focus, normal, pressed).
inline constexpr int IDB_START_FOCUS = 151;
inline constexpr int IDB_QUIT_FOCUS = 152;
inline constexpr int IDB_START_NORMAL = 153;
inline constexpr int IDB_QUIT_NORMAL = 154;
inline constexpr int IDB_START_PRESSED = 155;
inline constexpr int IDB_QUIT_PRESSED = 156;
// CComboDraw stretches this picture into a 19×22 pixel box near the right edge of the drive box.
inline constexpr int IDB_DRIVE_ARROW = 160;
