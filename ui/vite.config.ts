import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import { versionText } from "./src/lib/version-text.ts";

// The platform this page is built for, shown in the preferences page's
// release line.
const systemNames: Record<string, string> = { linux: "Linux", darwin: "macOS", win32: "Windows" };
const platform = `${systemNames[process.platform] ?? process.platform} ${process.arch}`;

// The program's one version is the application configuration's.
const configuration = JSON.parse(readFileSync(new URL("../config/zelk.json", import.meta.url), "utf8"));

export default defineConfig({
  define: {
    __ZELK_PLATFORM__: JSON.stringify(platform),
    __ZELK_VERSION_TEXT__: JSON.stringify(versionText(configuration.version)),
  },
  server: {
    host: "127.0.0.1",
    port: 1450,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rolldownOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client", which means nothing here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A test's first render imports the whole page; on a machine shared with
    // other builds that alone can pass the default 5 s.
    testTimeout: 30000,
  },
});
