// Drives the agent server with the official MCP client SDK over the Streamable HTTP transport.
// Usage: node client.mjs <server executable>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const server = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
const port = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (chunk) => {
    out += chunk;
    const match = /port (\d+)/.exec(out);
    if (match) resolve(Number(match[1]));
  });
  server.on('exit', () => reject(new Error('server ended before listening')));
  setTimeout(() => reject(new Error('server did not report its port')), 30000).unref();
});
const url = new URL(`http://127.0.0.1:${port}/mcp`);
const scratch = mkdtempSync(join(tmpdir(), 'quillane-e2e-'));

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

try {
  const client = new Client({ name: 'quillane-e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url));
  assert.deepEqual(client.getServerVersion(), { name: 'quillane', version: '0.1' });
  assert.ok(client.getServerCapabilities().tools);

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'describe_document', 'find_layers', 'run_commands', 'schema',
    'list_pages', 'select_page', 'export_svg', 'place_image',
  ]);

  const call = async (name, args = {}) => {
    const result = await client.callTool({ name, arguments: args });
    assert.ok(!result.isError, `${name} failed: ${JSON.stringify(result)}`);
    return text(result);
  };
  const failing = async (name, args = {}) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, `${name} should report a failure`);
    return text(result);
  };

  assert.deepEqual(await client.ping(), {});
  await assert.rejects(client.listResources(), (error) => error.code === -32601);
  const findLayers = tools.find((t) => t.name === 'find_layers');
  for (const key of ['stroke', 'visible', 'minWidth', 'maxWidth', 'where']) {
    assert.ok(key in findLayers.inputSchema.properties, `find_layers schema lacks ${key}`);
  }

  assert.match(await call('describe_document'), /^document: Fake\npages: Page 1, Page 2\n/);
  assert.equal(await call('run_commands', {
    commands: [{ add: 'path', name: 'Star' }, { add: 'text', name: 'Caption' }],
  }), 'Added path “Star”.\nAdded text “Caption”.');
  assert.equal(await call('run_commands', { commands: [{ rename: 'Star', to: 'Sun' }] }), 'Renamed “Star”.');
  assert.equal(await call('find_layers', { type: 'path' }), 'path “Line”\npath “Sun”');
  assert.equal(await call('find_layers', { where: { type: 'text' } }), 'text “Title”\ntext “Caption”');
  assert.match(await call('export_svg'), /<g id="Sun"\/><g id="Caption"\/><\/svg>$/);

  const png = join(scratch, 'dot.png');
  writeFileSync(png, Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64'));
  assert.equal(await call('place_image', { path: png, x: 10, y: 10 }), 'Placed “dot” (1×1).');
  assert.equal(await failing('place_image', { path: join(scratch, 'none.png') }), `Can't read ${join(scratch, 'none.png')}`);
  assert.equal(await failing('select_page', { index: 7 }), 'No page 7. The document has 2 pages, numbered from 0.');

  assert.equal(await call('list_pages'), '0: Page 1 (6 layers)\n1: Page 2 (0 layers)');
  assert.equal(await call('select_page', { index: 1 }), 'Now on page 1.');
  assert.equal(await call('find_layers'), 'No matching layers.');
  assert.equal(await call('schema'), 'VOCABULARY: add, rename');
  await client.close();

  // A body that is not JSON gets a JSON-RPC parse error.
  const malformed = await fetch(url, { method: 'POST', body: '{not json', headers: { 'content-type': 'application/json' } });
  assert.equal(malformed.status, 400);
  const parseError = await malformed.json();
  assert.equal(parseError.jsonrpc, '2.0');
  assert.equal(parseError.id, null);
  assert.equal(parseError.error.code, -32700);

  // What a web page could send is refused.
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
  const foreign = await fetch(url, {
    method: 'POST', body, headers: { 'content-type': 'application/json', origin: 'https://evil.example' },
  });
  assert.equal(foreign.status, 403);
  await foreign.text();
  const simple = await fetch(url, { method: 'POST', body, headers: { 'content-type': 'text/plain' } });
  assert.equal(simple.status, 403);
  await simple.text();
  console.log('MCP SDK end-to-end: ok');
} finally {
  rmSync(scratch, { recursive: true, force: true });
  server.stdin.end();
}
const { code, signal } = await exited;
assert.equal(signal, null, `server ended by ${signal}`);
assert.equal(code, 0, `server exit code ${code}`);
