// The control page served at /: plain HTML and JavaScript, no build step. It polls the scene
// and the status every second, shows the preview with each source's rectangle drawn over it,
// and edits through the same API a script would use. The token (when the server wants one)
// comes in the page's own address (?token=...) and goes with every request.
#include "control_server.h"

// Everything drawn comes from one `scene` object, which refreshScene replaces after each edit, on
// each tick and on a scene_applied event. The `editing` flag holds back only the table, so a
// redraw does not discard a half-typed number. Overlay rectangles are scaled by canvas width over
// scene width: a 1920-wide scene shown at 960 pixels gives 0.5. The preview is fetched as a blob
// because an img element cannot send the Authorization header, and the previous object URL is
// revoked to free its image. EventSource cannot set headers either, so there the token travels in
// the query.
const char kControlPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>tavo-demo control</title>
<style>
  body { font: 14px sans-serif; margin: 16px; background: #f4f4f4; color: #222; }
  #view { position: relative; display: inline-block; background: #000; }
  #preview { display: block; max-width: 960px; width: 100%; }
  #overlay { position: absolute; left: 0; top: 0; pointer-events: none; }
  table { border-collapse: collapse; margin-top: 12px; background: #fff; }
  td, th { border: 1px solid #ccc; padding: 3px 6px; text-align: left; }
  td input { width: 4em; }
  #events { height: 10em; overflow-y: auto; background: #fff; border: 1px solid #ccc; font: 12px monospace; }
  .hidden-row { color: #999; }
  #error { color: #b00; min-height: 1.2em; }
</style>
</head>
<body>
<h1>tavo-demo control</h1>
<div id="status">connecting...</div>
<div id="view"><img id="preview" alt="output preview"><canvas id="overlay"></canvas></div>
<div id="error"></div>
<div>
  <label>Saved scenes <select id="scenes"></select></label>
  <button id="switch">switch</button>
</div>
<table id="sources">
  <thead><tr><th>id</th><th>input</th><th>x</th><th>y</th><th>w</th><th>h</th><th>layer</th><th>volume</th><th></th></tr></thead>
  <tbody></tbody>
</table>
<h3>Events</h3>
<div id="events"></div>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token");
const headers = token ? { "Authorization": "Bearer " + token } : {};
let scene = { width: 1, height: 1, sources: [] };
let editing = false;  // the table is not redrawn under a field being typed in

function showError(text) { document.getElementById("error").textContent = text || ""; }

async function api(method, path, body) {
  const init = { method, headers: Object.assign({}, headers) };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers["Content-Type"] = "application/json";
  }
  const res = await fetch(path, init);
  const text = await res.text();
  const data = text ? JSON.parse(text) : {};
  if (!res.ok) { throw new Error(data.error || res.statusText); }
  return data;
}

async function edit(method, path, body) {
  try { showError(""); await api(method, path, body); await refreshScene(); }
  catch (e) { showError(e.message); }
}

function button(label, cls, id, onClick) {
  const b = document.createElement("button");
  b.textContent = label;
  b.className = cls;
  b.dataset.id = id;
  b.onclick = onClick;
  return b;
}

function numberCell(row, s, key) {
  const td = row.insertCell();
  if (s[key] === undefined) { return; }
  const input = document.createElement("input");
  input.type = "number";
  input.value = s[key];
  input.className = key;
  input.dataset.id = s.id;
  input.onfocus = () => { editing = true; };
  input.onblur = () => { editing = false; };
  input.onchange = () => edit("PATCH", "/api/sources/" + s.id, { [key]: Number(input.value) });
  td.appendChild(input);
}

function drawTable() {
  const body = document.querySelector("#sources tbody");
  body.innerHTML = "";
  for (const s of scene.sources) {
    const row = body.insertRow();
    row.className = "source" + (s.visible === false ? " hidden-row" : "");
    row.dataset.id = s.id;
    row.insertCell().textContent = s.id;
    row.insertCell().textContent = s.video || s.av || s.image || s.audio;
    for (const key of ["x", "y", "width", "height", "layer", "volume"]) { numberCell(row, s, key); }
    const actions = row.insertCell();
    if (s.visible !== undefined) {
      actions.appendChild(button(s.visible ? "hide" : "show", s.visible ? "hide" : "show", s.id,
        () => edit("PATCH", "/api/sources/" + s.id, { visible: !s.visible })));
    }
    if (s.volume !== undefined) {
      actions.appendChild(button(s.volume > 0 ? "mute" : "unmute", "mute", s.id,
        () => edit("PATCH", "/api/sources/" + s.id, { volume: s.volume > 0 ? 0 : 100 })));
    }
    actions.appendChild(button("remove", "remove", s.id, () => edit("DELETE", "/api/sources/" + s.id)));
  }
}

function drawOverlay() {
  const img = document.getElementById("preview");
  const canvas = document.getElementById("overlay");
  canvas.width = img.clientWidth;
  canvas.height = img.clientHeight;
  const g = canvas.getContext("2d");
  const k = canvas.width / scene.width;
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.font = "12px sans-serif";
  for (const s of scene.sources) {
    if (s.x === undefined || s.visible === false) { continue; }
    const w = (s.width || 0) * k, h = (s.height || 0) * k;
    g.strokeStyle = "#ff0"; g.lineWidth = 2;
    g.strokeRect(s.x * k, s.y * k, w, h);
    g.fillStyle = "#ff0";
    g.fillText(s.id, s.x * k + 4, s.y * k + 14);
  }
}

async function refreshScene() {
  scene = await api("GET", "/api/scene");
  if (!editing) { drawTable(); }
  drawOverlay();
}

async function refreshStatus() {
  const st = await api("GET", "/api/status");
  const inputs = st.inputs.map(i => i.id + " " + i.state).join(", ");
  document.getElementById("status").textContent =
    st.output.fps.toFixed(1) + " fps of " + st.output.target_fps + ", " + st.output.frames + " frames; " + inputs;
}

async function refreshPreview() {
  const res = await fetch("/api/preview.jpg", { headers });
  if (!res.ok) { return; }
  const img = document.getElementById("preview");
  const old = img.src;
  img.src = URL.createObjectURL(await res.blob());
  if (old) { URL.revokeObjectURL(old); }
}

async function loadScenes() {
  const list = await api("GET", "/api/scenes");
  const select = document.getElementById("scenes");
  select.innerHTML = "";
  for (const name of list.scenes) {
    const o = document.createElement("option");
    o.value = o.textContent = name;
    select.appendChild(o);
  }
}

document.getElementById("switch").onclick = () => {
  const name = document.getElementById("scenes").value;
  if (name) { edit("POST", "/api/scenes/" + encodeURIComponent(name)); }
};
document.getElementById("preview").onload = drawOverlay;

const events = new EventSource("/api/events" + (token ? "?token=" + encodeURIComponent(token) : ""));
events.onmessage = () => {};
for (const type of ["scene_applied", "input_lost", "input_reconnected", "input_ended", "output_dropped",
                    "output_started", "output_stopped", "output_disconnected", "output_reconnected"]) {
  events.addEventListener(type, e => {
    const log = document.getElementById("events");
    const line = document.createElement("div");
    line.textContent = new Date().toLocaleTimeString() + " " + type + " " + e.data;
    log.prepend(line);
    if (type === "scene_applied") { refreshScene().catch(() => {}); }
  });
}

async function tick() {
  try { await Promise.all([refreshScene(), refreshStatus(), refreshPreview()]); }
  catch (e) { showError(e.message); }
}
loadScenes().catch(e => showError(e.message));
tick();
setInterval(tick, 1000);
</script>
</body>
</html>
)PAGE";
