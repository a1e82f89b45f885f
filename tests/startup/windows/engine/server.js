// The engine of the bundle that scripts/windows-test publishes: answers /api/health as the bundle it was
// started as, and writes to both output streams.
const http = require('http');
process.stdout.write('engine on stdout\n');
process.stderr.write('engine on stderr\n');
http
  .createServer((req, res) => {
    if (req.url !== '/api/health') {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({
      data: { app: 'quillory', bundleVersion: process.env.QUILLORY_BUNDLE_VERSION, uptimeSeconds: 1 },
      meta: { served: true },
    }));
  })
  .listen(Number(process.env.PORT), process.env.HOSTNAME);
