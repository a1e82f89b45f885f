'use strict';
// The engine the benchmark installs: the launcher's contract (HOSTNAME:PORT, /api/health with the bundle
// version) and nothing more, so what is measured is the launcher. It logs, in epoch milliseconds, when it
// listens, when it first answers /api/health, when its page is asked for and when that page has loaded.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { version } = require('./package.json');
const host = process.env.HOSTNAME || '127.0.0.1';
const port = Number(process.env.PORT || 47147);
const page = fs.readFileSync(path.join(__dirname, 'index.html'));
const seen = new Set();

function mark(name) {
  if (seen.has(name)) return;
  seen.add(name);
  console.log(`bench-mark ${Date.now()} ${name}`);
}

http.createServer((req, res) => {
  const url = new URL(req.url, `http://${host}:${port}`);
  if (url.pathname === '/api/health') {
    mark('health-answered');
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ data: { app: 'quillory', bundleVersion: version } }));
  } else if (url.pathname === '/') {
    mark('page-requested');
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(page);
  } else if (url.pathname === '/loaded') {
    mark('page-loaded');
    res.writeHead(204);
    res.end();
  } else {
    res.writeHead(404);
    res.end();
  }
}).listen(port, host, () => mark('listening'));
