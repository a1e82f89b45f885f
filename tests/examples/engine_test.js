'use strict';
// The example engine (examples/engine) keeps its API to the launcher's window: with a token it answers
// only requests that carry it as the quillory_token cookie, and at any time only requests that name it as
// their Host. Without a token (an older launcher) it serves everyone, as it always did.

const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const server = path.join(__dirname, '..', '..', 'examples', 'engine', 'server.js');
const token = 'a1'.repeat(32);

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts the engine as the launcher does and resolves once it listens; `end` stops it.
async function startEngine(environment) {
  const port = await freePort();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'engine-test-'));
  const child = spawn(process.execPath, [server], {
    env: { PATH: process.env.PATH, HOSTNAME: '127.0.0.1', PORT: String(port), QUILLORY_HOME: home, ...environment },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('listening on') && resolve());
    child.on('exit', (code) => reject(new Error(`the engine ended with ${code}`)));
  });
  const end = () => {
    child.kill();
    fs.rmSync(home, { recursive: true, force: true });
  };
  return { port, end };
}

function request(port, { method = 'GET', path: at = '/', host = `127.0.0.1:${port}`, cookie, body } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { host };
    if (cookie !== undefined) headers.cookie = cookie;
    const sent = http.request({ host: '127.0.0.1', port, method, path: at, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    sent.on('error', reject);
    sent.end(body);
  });
}

test('with a token, only requests with its cookie and the engine as their Host are answered', async () => {
  const engine = await startEngine({ QUILLORY_TOKEN: token });
  try {
    const own = `127.0.0.1:${engine.port}`;
    const cases = [
      ['the health check needs no token', { path: '/api/health' }, 200],
      ['the page with the token', { cookie: `quillory_token=${token}` }, 200],
      ['the API with the token among other cookies', { path: '/api/notes', cookie: `theme=dark; quillory_token=${token}` }, 200],
      ['the page without a cookie', {}, 403],
      ['the API with another token', { path: '/api/notes', cookie: `quillory_token=${'b2'.repeat(32)}` }, 403],
      ['the token cut short', { cookie: `quillory_token=${token.slice(0, 63)}` }, 403],
      ['the token under another name', { cookie: `token=${token}` }, 403],
      ['a write without the token', { method: 'POST', path: '/api/notes', body: '{"text":"hi"}' }, 403],
      ['a rebound name with the token', { host: `evil.example:${engine.port}`, cookie: `quillory_token=${token}` }, 421],
      ['localhost for the health check', { path: '/api/health', host: `localhost:${engine.port}` }, 421],
      ['the address without its port', { path: '/api/health', host: '127.0.0.1' }, 421],
    ];
    for (const [what, options, status] of cases) {
      assert.strictEqual(await request(engine.port, options), status, `${what} (Host ${options.host ?? own})`);
    }
  } finally {
    engine.end();
  }
});

test('without a token, as from an older launcher, the engine serves every request to its own Host', async () => {
  const engine = await startEngine({});
  try {
    assert.strictEqual(await request(engine.port), 200);
    assert.strictEqual(await request(engine.port, { path: '/api/notes' }), 200);
    assert.strictEqual(await request(engine.port, { host: `evil.example:${engine.port}` }), 421);
  } finally {
    engine.end();
  }
});
