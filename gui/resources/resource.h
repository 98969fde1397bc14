/* Identifiers of the main window (dialog template 1) and its resources. */
#ifndef VENDREL_GUI_RESOURCE_H
#define VENDREL_GUI_RESOURCE_H

#define IDD_MAIN 1
#define IDI_VENDREL 1957 /* icon group: 32 x 32 and 16 x 16, 16 colours */

/* "Go!" and "Exit" are the dialog's OK and cancel identifiers. */
#define IDC_GO 1
#define IDC_EXIT 2

#define IDC_INPUT_GROUP 101 /* each file group box fills the field of its id + 1 */
#define IDC_INPUT 102
#define IDC_INPUT_PICK 103
#define IDC_MASK_GROUP 104
#define IDC_MASK 105
#define IDC_MASK_PICK 106
#define IDC_NOMASK_GROUP 107
#define IDC_NOMASK 108
#define IDC_NOMASK_PICK 109
#define IDC_FILTER_GROUP 112 /* with the Keywords filter, drops fill IDC_LIST_PATH */
#define IDC_ASCII_RANGE 113
#define IDC_SET_SWITCH 114
#define IDC_ALLOWED_SET 115
#define IDC_STAY_ON_TOP 116
#define IDC_ALLOWED 117 /* filter = id - IDC_ALLOWED */
#define IDC_SUBSTRING 118
#define IDC_LENGTH 119
#define IDC_REGEX 120
#define IDC_LIST 121
#define IDC_SUBSTRING_TEXT 122
#define IDC_PATTERN 123
#define IDC_MIN_LABEL 124
#define IDC_MIN 125
#define IDC_MAX_LABEL 126
#define IDC_MAX 127

/* Output modes: MaskOut mode = id - IDC_MASK_REWRITE, NoMaskOut mode =
 * id - IDC_NOMASK_REWRITE. */
#define IDC_MASK_REWRITE 128
#define IDC_MASK_APPEND 129
#define IDC_MASK_NONE 130
#define IDC_NOMASK_REWRITE 131
#define IDC_NOMASK_APPEND 132
#define IDC_NOMASK_NONE 133

#define IDC_LIST_PATH 134 /* the list file's name, and its picker */
#define IDC_LIST_PICK 135
#define IDC_CASE 136 /* Substring, Regex and List: case-insensitive */

#endif
