// The status page. Everything it shows comes from /status.json and
// /map.png; the script only draws.
#include "observe/render_text.h"

// The page is one string literal with static storage, so every call returns the same pointer and
// the caller must not free or change it. No server value is put into the text: the headings start
// empty or with placeholders, and the script fills them after the first answer. Two loops run
// separately. One asks for the status and waits 500 ms after each answer or failure, so a slow
// server never has two of its requests open at once. The other asks for statistics with a 10
// second wait, and a 404 ends it until the page is loaded again.
const char* status_page_html() {
  return R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Server status</title>
<style>
  :root { --bg: #14171c; --panel: #1e232b; --text: #e6e8eb; --dim: #9aa3ad; --line: #2f3640; }
  * { box-sizing: border-box; }
  body { margin: 0; background: var(--bg); color: var(--text);
         font: 15px/1.4 system-ui, "DejaVu Sans", sans-serif; }
  header { padding: 14px 22px; border-bottom: 1px solid var(--line); display: flex;
           align-items: baseline; gap: 18px; flex-wrap: wrap; }
  header h1 { margin: 0; font-size: 22px; }
  header .facts { color: var(--dim); }
  main { display: flex; gap: 20px; padding: 20px; flex-wrap: wrap; align-items: flex-start; }
  .panel { background: var(--panel); border: 1px solid var(--line); border-radius: 6px; padding: 14px; }
  #map { width: 512px; height: 512px; display: block; image-rendering: pixelated; background: #000; }
  .side { flex: 1; min-width: 340px; display: flex; flex-direction: column; gap: 20px; }
  .score { font-size: 28px; font-weight: 600; margin: 0 0 8px; }
  table { width: 100%; border-collapse: collapse; }
  th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); }
  th { color: var(--dim); font-weight: normal; }
  td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
  .team { margin-bottom: 14px; }
  .team h2 { margin: 0 0 6px; font-size: 17px; display: flex; align-items: center; gap: 8px; }
  .swatch { width: 12px; height: 12px; border-radius: 50%; display: inline-block; }
  .dead { color: var(--dim); }
  #chart { width: 100%; height: 140px; display: block; }
  .note { color: var(--dim); font-size: 13px; margin: 6px 0 0; }
  #state { color: var(--dim); }
  h2.sub { margin: 0 0 6px; font-size: 17px; }
  h2.sub + table { margin-bottom: 14px; }
</style>
</head>
<body>
<header>
  <h1 id="name">Server</h1>
  <span class="facts" id="facts"></span>
  <span class="facts" id="state"></span>
</header>
<main>
  <div class="panel">
    <canvas id="map" width="512" height="512" data-drawn="0"></canvas>
    <p class="note">The map from above; dots are players, refreshed a few times a second.</p>
  </div>
  <div class="side">
    <div class="panel">
      <p class="score" id="score"></p>
      <div id="scoreboard"></div>
    </div>
    <div class="panel">
      <canvas id="chart" width="600" height="140"></canvas>
      <p class="note" id="chartnote">Tick work over the last minute (mean and longest per second).</p>
    </div>
    <div class="panel" id="statspanel" hidden>
      <h2 class="sub">Leaderboard</h2>
      <table id="leaders"></table>
      <h2 class="sub">Last matches</h2>
      <table id="lastmatches"></table>
    </div>
  </div>
</main>
<script>
"use strict";
const mapCanvas = document.getElementById("map");
const ctx = mapCanvas.getContext("2d");
const terrain = new Image();
let status = null;
let pictureShown = -1;
let pictureAt = 0;

function esc(s) {
  return String(s).replace(/[&<>"']/g, c => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"}[c]));
}

function draw() {
  if (terrain.complete && terrain.naturalWidth > 0) {
    ctx.drawImage(terrain, 0, 0);
    mapCanvas.dataset.drawn = "1";
  }
  if (!status) return;
  for (const p of status.players) {
    if (!p.alive) continue;
    const team = status.teams[p.team - 1];
    ctx.beginPath();
    ctx.arc(p.x, p.y, 4, 0, 2 * Math.PI);
    ctx.fillStyle = team ? team.colour : "#fff";
    ctx.fill();
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = "#000";
    ctx.stroke();
    ctx.fillStyle = "#fff";
    ctx.font = "11px sans-serif";
    ctx.fillText(p.name, p.x + 6, p.y - 6);
  }
}

function scoreboard(s) {
  let html = "";
  for (const t of s.teams) {
    const rows = s.players.filter(p => p.team === t.team).sort((a, b) => b.score - a.score);
    html += '<div class="team"><h2><span class="swatch" style="background:' + esc(t.colour) + '"></span>' +
            esc(t.name) + " &middot; " + t.score + "</h2><table><tr><th>Player</th>" +
            '<th class="num">Score</th><th class="num">Ping</th></tr>';
    for (const p of rows)
      html += '<tr class="' + (p.alive ? "" : "dead") + '"><td class="player">' + esc(p.name) +
              '</td><td class="num">' + p.score + '</td><td class="num">' + p.rtt_ms + " ms</td></tr>";
    if (rows.length === 0) html += '<tr><td colspan="3" class="dead">nobody</td></tr>';
    html += "</table></div>";
  }
  document.getElementById("scoreboard").innerHTML = html;
}

function chart(t) {
  const c = document.getElementById("chart");
  const g = c.getContext("2d");
  const w = c.width, h = c.height;
  g.clearRect(0, 0, w, h);
  const mean = t.work_ms_mean_per_second, max = t.work_ms_max_per_second;
  const top = Math.max(1, ...max) * 1.15;
  g.strokeStyle = "#2f3640";
  g.fillStyle = "#9aa3ad";
  g.font = "11px sans-serif";
  for (let i = 0; i <= 4; i++) {
    const y = h - 16 - (h - 36) * i / 4;
    g.beginPath(); g.moveTo(36, y); g.lineTo(w, y); g.stroke();
    g.fillText((top * i / 4).toFixed(2), 0, y + 4);
  }
  const line = (v, colour) => {
    g.strokeStyle = colour; g.lineWidth = 2; g.beginPath();
    v.forEach((x, i) => {
      const px = 36 + (w - 40) * (60 - v.length + i) / 59;
      const py = h - 16 - (h - 36) * x / top;
      if (i === 0) g.moveTo(px, py); else g.lineTo(px, py);
    });
    g.stroke();
  };
  line(max, "#e0a030");
  line(mean, "#4fb0ff");
  g.fillStyle = "#9aa3ad";
  g.fillText("ms", 0, 10);
  document.getElementById("chartnote").textContent =
    "Tick work over the last minute (blue mean, orange longest per second, ms). Median " +
    t.work_p50_ms.toFixed(3) + " ms, 99th percentile " + t.work_p99_ms.toFixed(3) +
    " ms, late ticks " + t.last_minute_late + " of " + t.last_minute_ticks + ".";
}

function show(s) {
  status = s;
  document.title = s.name + " - status";
  document.getElementById("name").textContent = s.name;
  document.getElementById("facts").textContent =
    (s.mode === "ctf" ? "Capture the flag" : "Territory control") + " on " + s.map + " \u00b7 " +
    s.clients + " of " + s.player_slots + " slots \u00b7 version " + s.version;
  document.getElementById("score").textContent =
    s.teams[0].name + " " + s.teams[0].score + " : " + s.teams[1].score + " " + s.teams[1].name;
  document.getElementById("state").textContent = s.mode === "ctf"
    ? "first to " + s.state.cap_limit + " captures"
    : s.state.territories.length + " territories";
  scoreboard(s);
  chart(s.tick);
  if (stats) showStats(stats);
  // The picture (ground, spawn areas, objectives) is redrawn by the server
  // at most once a second; the dots are drawn here from every status.
  const now = Date.now();
  if (s.picture !== pictureShown || now - pictureAt > 2000) {
    pictureShown = s.picture;
    pictureAt = now;
    terrain.src = "/map.png?players=0&v=" + s.picture + "&t=" + now;
  }
  draw();
}

terrain.onload = draw;

function played(seconds) {
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60;
  return h > 0 ? h + " h " + String(m).padStart(2, "0") + " min" : m + " min";
}

function winnerName(w) {
  if (w === null) return "none";
  const t = status && status.teams[w - 1];
  return t ? t.name : "team " + w;
}

// The statistics: leaderboard and last matches, from /stats.json; drawn
// again with each status, which names the winning teams.
let stats = null;
function showStats(st) {
  stats = st;
  document.getElementById("statspanel").hidden = false;
  let html = '<tr><th class="num">#</th><th>Player</th><th class="num">Kills</th><th class="num">Deaths</th>' +
             '<th class="num">Captures</th><th class="num">Wins</th><th class="num">Matches</th>' +
             '<th class="num">Played</th></tr>';
  st.players.forEach((p, i) => {
    html += '<tr><td class="num">' + (i + 1) + '</td><td class="player">' + esc(p.name) + '</td><td class="num">' +
            p.kills + '</td><td class="num">' + p.deaths + '</td><td class="num">' + p.captures +
            '</td><td class="num">' + p.wins + '</td><td class="num">' + p.matches + '</td><td class="num">' +
            played(p.seconds_played) + "</td></tr>";
  });
  if (st.players.length === 0) html += '<tr><td colspan="8" class="dead">nobody yet</td></tr>';
  document.getElementById("leaders").innerHTML = html;
  html = '<tr><th>Ended</th><th>Map</th><th>Mode</th><th class="num">Score</th><th>Winner</th>' +
         '<th class="num">Players</th></tr>';
  for (const m of st.matches)
    html += '<tr><td>' + esc(new Date(m.ended).toLocaleString()) + '</td><td class="map">' + esc(m.map) +
            "</td><td>" + esc(m.mode) + '</td><td class="num">' + m.scores[0] + " : " + m.scores[1] +
            "</td><td>" + esc(winnerName(m.winner)) + '</td><td class="num">' + m.players + "</td></tr>";
  if (st.matches.length === 0) html += '<tr><td colspan="6" class="dead">no match has ended yet</td></tr>';
  document.getElementById("lastmatches").innerHTML = html;
}

async function pollStats() {
  try {
    const r = await fetch("/stats.json?limit=10", {cache: "no-store"});
    if (r.status === 404) return;  // statistics are off: the panel stays hidden
    if (r.ok) showStats(await r.json());
  } catch (e) { /* the next poll tries again */ }
  setTimeout(pollStats, 10000);
}
pollStats();

async function poll() {
  try {
    const r = await fetch("/status.json", {cache: "no-store"});
    if (r.ok) show(await r.json());
  } catch (e) { /* the next poll tries again */ }
  setTimeout(poll, 500);
}
poll();
</script>
</body>
</html>
)PAGE";
}
