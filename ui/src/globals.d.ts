/** The platform the page was built for, e.g. "Linux x64"; set by the build. */
declare const __ZELK_PLATFORM__: string;
