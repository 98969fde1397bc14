/* Identifiers of the about box (template 1957) and its pictures. */
#ifndef VENDREL_GUI_ABOUT_IDS_H
#define VENDREL_GUI_ABOUT_IDS_H

#include "resource.h" /* IDI_VENDREL, the program's icon group, loaded from the module */

#define IDD_ABOUT 1957
#define IDB_PORTRAIT 1957 /* bitmap on a ground of 0x808000 */
#define IDB_LOGO 1958     /* bitmap on a ground of 0xC0C0C0 */

#define IDC_ABOUT_OK 1
#define IDC_ABOUT_LEFT_PICTURE 101
#define IDC_ABOUT_RIGHT_PICTURE 102
#define IDC_ABOUT_FACE_TITLE 103
#define IDC_ABOUT_SHADOW_TITLE 104
#define IDC_ABOUT_DESCRIPTION 105
#define IDC_ABOUT_VERSION 106
#define IDC_ABOUT_COPYRIGHT 107
#define IDC_ABOUT_TERMS 108
#define IDC_ABOUT_BLANK 109
#define IDC_ABOUT_AUTHOR 110
#define IDC_ABOUT_WEB_LINK 111
#define IDC_ABOUT_MAIL_LINK 112
#define IDC_ABOUT_CANVAS 113

#endif
