/* The four program texts, the only copy of them. The resource script stores them as UTF-16
   (and uses the caption and the product name in the version record too); the native build
   compiles them into code page 932 bytes. Keep this file UTF-8. */
#pragma once

#define CAPTION_TEXT "ルナフェリオ 更新プログラム"
#define BROWSE_PROMPT_TEXT "ルナフェリオ のフォルダーを選択して下さい。"
#define BRAND_NAME_TEXT "Quenlith"
#define PRODUCT_NAME_TEXT "larkvane"
