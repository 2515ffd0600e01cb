// How quickly the preview page answers on a plan of 100,000 entries: a filter
// switch, a search keystroke and a page change, each timed in Chromium from
// the event to the next painted frame. Prints the figures; never fails on time.
import { firstClickInPage, measureInteractions, printInteractions, timeInPage } from "./frame-timing.mjs";
import { launchBrowser, openApp, serveDist, settingsOf } from "./harness.mjs";

const entries = 100_000;

const server = await serveDist();
const browser = await launchBrowser();
try {
  const { page, failures } = await openApp(browser, server.url, {
    viewport: { width: 640, height: 540 },
    bridge: {
      answers: {
        bootstrap: {
          downloads: "/home/ada/Downloads",
          desktop: "/home/ada/Desktop",
          settings: settingsOf(),
          data_path: "/home/ada/.local/share/app.brindlewick.zelk",
          interrupted: 0,
        },
        save_settings: null,
      },
      generated: entries,
    },
  });
  await page.getByRole("button", { name: "Organize Downloads" }).waitFor();

  const shown = await page.evaluate(async () => {
    const start = performance.now();
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Organize Downloads").click();
    while (!document.querySelector(".pagination"))
      await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - start;
  });
  const first = await page.evaluate(firstClickInPage);
  const label = await page.locator(".pagination > span").textContent();

  const figures = await measureInteractions(
    (kind, value) => page.evaluate(`(${timeInPage})(${JSON.stringify(kind)}, ${JSON.stringify(value)})`),
    { first },
  );

  console.log(
    `Preview page, ${entries.toLocaleString("en")} entries (${label}), Chromium ${browser.version()}`,
  );
  console.log(
    `${"preview shown".padEnd(22)} ${shown.toFixed(1).padStart(13)} ms   ` +
      "(for reference: the answer arrives at once)",
  );
  printInteractions(figures);
  if (failures.length > 0) console.log(`page errors: ${failures.join("; ")}`);
} finally {
  await browser.close();
  await server.close();
}
