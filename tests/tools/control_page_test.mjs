// The control page in a real browser: Debian's chromium, headless, driven through the DevTools
// protocol over its WebSocket (Node's own client, no package). A running tavo-demo serves the
// page; the browser loads it, sees the preview and the source list, clicks "hide" on a source,
// and the recording shows the source gone from the frames after the click's edit was answered.
//
// usage: node --experimental-websocket control_page_test.mjs TAVO_DEMO
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const demoTool = process.argv[2];
const chromiumTool = "/usr/bin/chromium";
const fps = 25;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tavo-control-page-"));
const children = [];
const deadline = setTimeout(() => fail("the test took over 120 s"), 120000);

function fail(message) {
  console.error("FAIL: " + message);
  cleanUp();
  process.exit(1);
}

function cleanUp() {
  clearTimeout(deadline);
  for (const child of children) {
    if (child.exitCode === null) { child.kill("SIGKILL"); }
  }
  // A killed chromium may still be writing its profile for a moment.
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    console.error("could not remove " + dir + ": " + error.message);
  }
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// Polls `check` (async, truthy when done) every 100 ms for up to `seconds`. A check that throws
// (a page still loading has no such element yet) counts as not done.
async function waitFor(what, seconds, check) {
  const end = Date.now() + seconds * 1000;
  let lastError = "";
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) { return value; }
    } catch (error) {
      lastError = " (last: " + (error.message || String(error)) + ")";
    }
    await sleep(100);
  }
  fail("timed out waiting for " + what + lastError);
}

// A Y4M file of two pictures of one BT.601 colour.
function writeSolidY4m(file, w, h, [y, u, v]) {
  const picture = Buffer.concat([Buffer.from("FRAME\n"), Buffer.alloc(w * h, y), Buffer.alloc(w * h / 4, u),
                                 Buffer.alloc(w * h / 4, v)]);
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`YUV4MPEG2 W${w} H${h} F${fps}:1 Ip A1:1 C420jpeg\n`), picture,
                                        picture]));
}

// The V (red-difference) sample at (x, y) of every frame of a Y4M recording.
function redOf(file, x, y) {
  const data = fs.readFileSync(file);
  const header = data.subarray(0, data.indexOf(10)).toString();
  const w = Number(/ W(\d+)/.exec(header)[1]), h = Number(/ H(\d+)/.exec(header)[1]);
  const frameBytes = 6 + w * h * 3 / 2;
  const values = [];
  for (let at = header.length + 1; at + frameBytes <= data.length; at += frameBytes) {
    values.push(data[at + 6 + w * h * 5 / 4 + (y >> 1) * (w >> 1) + (x >> 1)]);
  }
  return values;
}

function startDemo() {
  writeSolidY4m(path.join(dir, "blue.y4m"), 320, 240, [41, 240, 110]);
  writeSolidY4m(path.join(dir, "red.y4m"), 64, 64, [81, 90, 240]);
  const scene = { sources: [{ id: "bg", video: path.join(dir, "blue.y4m"), loop: true },
                            { id: "red", video: path.join(dir, "red.y4m"), x: 32, y: 32, loop: true }] };
  fs.writeFileSync(path.join(dir, "scene.json"), JSON.stringify(scene));
  const demo = spawn(demoTool, ["--quiet", "--size", "320x240", "--fps", String(fps), "--seconds", "90",
                                "--out", path.join(dir, "out"), "--scene", path.join(dir, "scene.json"),
                                "--control", "127.0.0.1:0"]);
  children.push(demo);
  let log = "";
  demo.stdout.on("data", d => { log += d; });
  demo.stderr.on("data", d => { log += d; });
  return { demo, log: () => log };
}

function startChromium() {
  const profile = path.join(dir, "profile");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--remote-debugging-port=0", "about:blank"];
  if (process.geteuid() === 0) { args.unshift("--no-sandbox"); }  // the sandbox refuses to run as root
  const chromium = spawn(chromiumTool, args, { stdio: "ignore" });
  children.push(chromium);
  return { chromium, activePort: path.join(profile, "DevToolsActivePort") };
}

// A DevTools protocol connection: send(method, params, sessionId) resolves with the result.
async function connect(url) {
  const socket = new WebSocket(url);
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
  let nextId = 0;
  const waiting = new Map();
  socket.onmessage = event => {
    const message = JSON.parse(event.data);
    if (message.id !== undefined && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) { reject(new Error(message.error.message)); } else { resolve(message.result); }
    }
  };
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = ++nextId;
    waiting.set(id, { resolve, reject });
    socket.send(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }));
  });
  return { send, close: () => socket.close() };
}

async function main() {
  const { demo, log } = startDemo();
  const base = await waitFor("tavo-demo's control address", 15, () => {
    const match = /control: (http:\/\/127\.0\.0\.1:\d+)\//.exec(log());
    return match && match[1];
  });
  const api = async (p, init) => (await fetch(base + p, init)).json();
  const framesOut = async () => (await api("/api/status")).output.frames;

  const { chromium, activePort } = startChromium();
  const [port, browserPath] = await waitFor("chromium's DevTools port", 30, () => {
    const lines = fs.existsSync(activePort) ? fs.readFileSync(activePort, "utf8").split("\n") : [];
    return lines.length >= 2 && lines[1] ? lines : null;
  });
  const cdp = await connect(`ws://127.0.0.1:${port}${browserPath}`);
  const { targetId } = await cdp.send("Target.createTarget", { url: base + "/" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  const evaluate = async expression => {
    const { result, exceptionDetails } = await cdp.send("Runtime.evaluate",
                                                        { expression, returnByValue: true, awaitPromise: true },
                                                        sessionId);
    if (exceptionDetails) {
      throw new Error(exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text);
    }
    return result.value;
  };

  // The preview is a decoded picture of the output's size; the list shows both sources.
  const previewWidth = await waitFor("the preview picture", 20,
                                     () => evaluate("document.getElementById('preview').naturalWidth"));
  if (previewWidth !== 320) { fail("the preview is " + previewWidth + " pixels wide, not 320"); }
  const ids = await waitFor("the source list", 20, async () => {
    const listed = await evaluate("[...document.querySelectorAll('tr.source')].map(r => r.dataset.id).join(',')");
    return listed.includes("red") && listed.includes("bg") ? listed : null;
  });
  console.log("page lists sources " + ids);

  await waitFor("a second of output with the source", 20, async () => (await framesOut()) >= 10 + fps);
  const before = await framesOut();
  await evaluate("document.querySelector('button.hide[data-id=\"red\"]').click()");
  await waitFor("the hide to be applied", 10, async () => {
    const scene = await api("/api/scene");
    return scene.sources.find(s => s.id === "red").visible === false;
  });
  const after = await framesOut();
  await waitFor("the page to offer 'show'", 10,
                () => evaluate("!!document.querySelector('button.show[data-id=\"red\"]')"));
  await sleep(800);
  const last = await framesOut();
  await cdp.send("Browser.close").catch(() => {});
  cdp.close();
  await Promise.race([new Promise(resolve => chromium.on("exit", resolve)), sleep(5000)]);

  demo.kill("SIGTERM");
  const code = await new Promise(resolve => demo.on("exit", resolve));
  if (code !== 0) { fail("tavo-demo ended with " + code + "\n" + log()); }
  const red = redOf(path.join(dir, "out", "video.y4m"), 64, 64);
  if (red.length < last) { fail("the recording has " + red.length + " frames, the server counted " + last); }
  for (let i = 10; i < before; ++i) {
    if (red[i] < 200) { fail("frame " + i + " before the click misses the red source"); }
  }
  for (let i = after; i < last; ++i) {
    if (red[i] > 160) { fail("frame " + i + " after the hide still shows the red source"); }
  }
  console.log(`red shown in frames 10..${before - 1}, gone in ${after}..${last - 1}`);
  cleanUp();
  console.log("PASS");
}

main().catch(error => fail(error.stack || String(error)));
