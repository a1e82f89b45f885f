'use strict';
// A stand-in Quillory engine: a small notes application that honours the launcher's contract.
// It binds HOSTNAME:PORT, answers /api/health with its own bundle version, keeps its data under
// QUILLORY_HOME, and logs to standard output (the launcher writes that to server.log). Only its own
// window may use it: requests must name it as their Host and, from a launcher that gives it
// QUILLORY_TOKEN, carry that token as the quillory_token cookie (see docs/engine-contract.md).

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const crypto = require('node:crypto');

const { version } = require('./package.json');
const host = process.env.HOSTNAME || '127.0.0.1';
const port = Number(process.env.PORT || 47147);
const home = process.env.QUILLORY_HOME || path.join(__dirname, '.data');
const dataDir = path.join(home, 'demo-engine');
const notesFile = path.join(dataDir, 'notes.json');
// The secret of this start, which the launcher's window sends as a cookie; none from an older launcher.
const token = Buffer.from(process.env.QUILLORY_TOKEN || '');
// A page of another site whose name it made resolve to 127.0.0.1 (DNS rebinding) sends its own name here.
const ownHost = `${host}:${port}`;

function log(message) {
  console.log(`${new Date().toISOString()} demo-engine v${version}: ${message}`);
}

function loadNotes() {
  try {
    const notes = JSON.parse(fs.readFileSync(notesFile, 'utf8'));
    return Array.isArray(notes) ? notes : [];
  } catch (error) {
    if (error.code !== 'ENOENT') log(`could not read ${notesFile}: ${error.message}; starting empty`);
    return [];
  }
}

// Written to a temporary file and renamed, so a crash never leaves half a notes file.
function saveNotes(notes) {
  fs.mkdirSync(dataDir, { recursive: true });
  const temp = `${notesFile}.${process.pid}.tmp`;
  fs.writeFileSync(temp, JSON.stringify(notes, null, 2) + '\n');
  fs.renameSync(temp, notesFile);
}

let notes = loadNotes();

function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'cache-control': 'no-store' });
  res.end(text);
}

function readBody(req, limit = 64 * 1024) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function cookie(req, name) {
  for (const pair of (req.headers.cookie || '').split(';')) {
    const at = pair.indexOf('=');
    if (at > 0 && pair.slice(0, at).trim() === name) return pair.slice(at + 1).trim();
  }
  return undefined;
}

// Compared in constant time, so that the time of a refusal tells nothing of the token.
function carriesToken(req) {
  if (token.length === 0) return true;
  const given = Buffer.from(cookie(req, 'quillory_token') || '');
  return given.length === token.length && crypto.timingSafeEqual(given, token);
}

const page = fs.readFileSync(path.join(__dirname, 'index.html'), 'utf8').replaceAll('{{VERSION}}', version);

async function handle(req, res) {
  if (req.headers.host !== ownHost) return sendJson(res, 421, { error: `this engine answers only as ${ownHost}` });
  const url = new URL(req.url, `http://${ownHost}`);
  if (req.method === 'GET' && url.pathname === '/api/health') {
    return sendJson(res, 200, { data: { app: 'quillory', bundleVersion: version } });
  }
  // Everything else only for the launcher's window: not for other local programs, nor for pages in the
  // user's browser, which can send requests here but never with this cookie.
  if (!carriesToken(req)) return sendJson(res, 403, { error: 'only the Quillory window may use this engine' });
  if (url.pathname === '/api/notes') {
    if (req.method === 'GET') return sendJson(res, 200, { notes });
    if (req.method === 'POST') {
      let text;
      try {
        text = String(JSON.parse(await readBody(req)).text ?? '').trim();
      } catch {
        return sendJson(res, 400, { error: 'expected a JSON body with a "text" field' });
      }
      if (!text) return sendJson(res, 400, { error: 'a note needs some text' });
      const note = { id: crypto.randomUUID(), text: text.slice(0, 2000), created: new Date().toISOString() };
      notes = [note, ...notes];
      saveNotes(notes);
      log(`added note ${note.id}`);
      return sendJson(res, 201, { note });
    }
  }
  const match = url.pathname.match(/^\/api\/notes\/([0-9a-f-]{36})$/);
  if (match && req.method === 'DELETE') {
    const before = notes.length;
    notes = notes.filter((note) => note.id !== match[1]);
    if (notes.length === before) return sendJson(res, 404, { error: 'no such note' });
    saveNotes(notes);
    log(`deleted note ${match[1]}`);
    return sendJson(res, 200, { deleted: match[1] });
  }
  if (req.method === 'GET' && (url.pathname === '/' || url.pathname === '/index.html')) {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    return res.end(page);
  }
  sendJson(res, 404, { error: 'not found' });
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((error) => {
    log(`request failed: ${error.stack || error}`);
    if (!res.headersSent) sendJson(res, 500, { error: 'internal error' });
  });
});

server.listen(port, host, () => log(`listening on http://${host}:${port} with data in ${dataDir}`));
