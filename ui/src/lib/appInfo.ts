// The product's own facts shown by the settings and the About dialog.
/** The application version; the same text as the interface package's version (a test keeps them equal). */
export const APP_VERSION = "2.7.5";
export const PRODUCT_NAME = "Quenari";
export const MAKER_NAME = "Zazud Arori DI";
export const COPYRIGHT_NOTICE = `© 2026 ${MAKER_NAME}. All rights reserved.`;
export const PRODUCT_DESCRIPTION =
  "High-quality text-to-speech generation powered by advanced AI models, running entirely on your computer. Your data never leaves your device.";
