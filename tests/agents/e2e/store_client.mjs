// Drives the agent server over a real document store with the official MCP client SDK: add and
// restyle layers, find them, export SVG, place a picture; then checks on the server's side that
// every batch was one undo step and that undoing them all restores the page.
// Usage: node store_client.mjs <server executable>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const server = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
let out = '';
server.stdout.on('data', (chunk) => { out += chunk; });
const port = await new Promise((resolve, reject) => {
  server.stdout.on('data', () => {
    const match = /port (\d+)/.exec(out);
    if (match) resolve(Number(match[1]));
  });
  server.on('exit', () => reject(new Error('server ended before listening')));
  setTimeout(() => reject(new Error('server did not report its port')), 30000).unref();
});
const url = new URL(`http://127.0.0.1:${port}/mcp`);
const scratch = mkdtempSync(join(tmpdir(), 'quillane-e2e-store-'));

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

try {
  const client = new Client({ name: 'quillane-e2e-store', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url));
  const { tools } = await client.listTools();
  assert.equal(tools.length, 8);
  const call = async (name, args = {}) => {
    const result = await client.callTool({ name, arguments: args });
    assert.ok(!result.isError, `${name} failed: ${JSON.stringify(result)}`);
    return text(result);
  };

  assert.match(await call('describe_document'), /^document: Untitled\npages: Cover, Back\nselection: 0 layers\n\n/);

  const added = await call('run_commands', {
    commands: [
      { op: 'add', kind: 'rect', name: 'Sun', x: 20, y: 60, width: 50, height: 50, parent: 'Board' },
      { op: 'add', kind: 'text', text: 'Hello', name: 'Caption', parent: 'Board' },
    ],
  });
  assert.equal(added.split('\n').length, 2, added);
  assert.match(added, /Sun/);
  assert.match(added, /Caption/);

  const restyled = await call('run_commands', {
    commands: [
      { op: 'setFill', name: 'Sun', fill: '#FF8800' },
      { op: 'setOpacity', name: 'Caption', value: 0.5 },
    ],
  });
  assert.equal(restyled.split('\n').length, 2, restyled);

  assert.equal(await call('find_layers', { fill: '#FF8800' }), 'path “Sun”');
  const onBoard = (await call('find_layers', { in: 'board' })).split('\n');
  assert.deepEqual(onBoard.sort(), ['path “Sun”', 'text “Caption”', 'text “Title”'].sort());
  assert.match(await call('describe_document'), /Sun/);

  const svg = await call('export_svg');
  assert.match(svg, /<svg[\s>]/);
  assert.match(svg, /#ff8800/i);

  const png = join(scratch, 'dot.png');
  writeFileSync(png, Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64'));
  assert.equal(await call('place_image', { path: png, artboard: 'Board', x: 10, y: 10 }), 'Placed “dot” (1×1) in “Board”.');
  assert.equal(await call('find_layers', { type: 'image' }), 'image “dot”');
  const nothing = await client.callTool({ name: 'run_commands', arguments: { commands: [{ op: 'delete', name: 'nowhere' }] } });
  assert.equal(nothing.isError, true, JSON.stringify(nothing));
  assert.ok(text(nothing).length > 0);

  assert.equal(await call('list_pages'), '0: Cover (6 layers)\n1: Back (0 layers)');
  assert.equal(await call('select_page', { index: 1 }), 'Now on page 1.');
  assert.equal(await call('find_layers'), 'No matching layers.');
  assert.equal(await call('select_page', { index: 0 }), 'Now on page 0.');
  await client.close();
} finally {
  rmSync(scratch, { recursive: true, force: true });
  server.stdin.end();
}
const { code, signal } = await exited;
assert.equal(signal, null, `server ended by ${signal}`);
assert.equal(code, 0, `server exit code ${code}`);
// Three edits (two batches and a placement), each one step, newest first; undoing them all
// gives back the page as it started.
const steps = out.split('\n').filter((line) => line.startsWith('undo '));
assert.deepEqual(steps, ['undo Place Image', 'undo 2 Changes', 'undo 2 Changes']);
assert.match(out, /^restored$/m);
console.log('MCP SDK end-to-end on a document store: ok');
