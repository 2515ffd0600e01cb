// A development build's window against a stand-in development server on the
// configured loopback port: the window must load its page from there and give
// that page the bridge to the core. Catches a bridge script whose pattern
// names the server's port, which WebKit never matches.
//   node dev-server-window.mjs PROGRAM DATA-FOLDER
// Exits 0 when the page's call reached the core, 1 when not. Run it where the
// port is this run's alone (check-dev-server-window gives it a network
// namespace of its own).
import { spawn } from "node:child_process";
import { createServer } from "node:http";

const [program, dataFolder] = process.argv.slice(2);
const page = `<!doctype html><title>Zelk</title><script>
  const report = (what) => fetch("/report?" + encodeURIComponent(what));
  if (!window.__ZELK_IPC__) report("no bridge");
  else window.__ZELK_IPC__.invoke("progress", {}).then(
    (answer) => report("answer " + JSON.stringify(answer)),
    (failure) => report("refused " + String(failure)));
</script>`;

let app;
const finish = (code, text) => {
  console.log(text);
  app?.kill();
  process.exit(code);
};
const server = createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  if (url.pathname === "/") {
    response.setHeader("Content-Type", "text/html");
    response.end(page);
    return;
  }
  response.end();
  if (url.pathname !== "/report") return;
  const report = url.search.slice(1) ? decodeURIComponent(url.search.slice(1)) : "";
  if (report.startsWith('answer {"busy":false')) finish(0, `the page reached the core: ${report}`);
  else finish(1, `the page did not reach the core: ${report}`);
});
server.once("error", (error) => finish(1, `the stand-in server could not listen: ${error}`));
server.listen(1450, "127.0.0.1", () => {
  app = spawn(program, [], { stdio: "inherit", env: { ...process.env, ZELK_DATA_DIR: dataFolder } });
  app.once("exit", (code) => finish(1, `the program ended (${code}) before the page reported`));
});
setTimeout(() => finish(1, "the page never reported"), 90000);
