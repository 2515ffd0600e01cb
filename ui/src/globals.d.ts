/** The platform the page was built for, e.g. "Linux x64"; set by the build. */
declare const __ZELK_PLATFORM__: string;
/** The program's version as the page shows it, e.g. "0.1.0 · RC 2"; set by the build. */
declare const __ZELK_VERSION_TEXT__: string;
