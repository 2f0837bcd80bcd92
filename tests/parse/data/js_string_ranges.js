// Prints the byte ranges "start end" of every string literal and template part of a script,
// as a real JavaScript tokenizer sees them. Usage: node js_string_ranges.js <acorn dir> <file>
const acorn = require(process.argv[2]);
const fs = require('fs');
const buf = fs.readFileSync(process.argv[3]);
const text = buf.toString('utf8');
// Code-unit offset -> byte offset.
const bytes = new Uint32Array(text.length + 1);
let b = 0;
for (let i = 0; i < text.length; i++) {
  bytes[i] = b;
  const c = text.charCodeAt(i);
  if (c < 0x80) b += 1;
  else if (c < 0x800) b += 2;
  else if (c >= 0xd800 && c < 0xdc00) { bytes[i + 1] = b; b += 4; i++; }
  else b += 3;
}
bytes[text.length] = b;
const out = [];
for (const t of acorn.tokenizer(text, {ecmaVersion: 'latest', allowHashBang: true})) {
  if (t.type === acorn.tokTypes.string || t.type === acorn.tokTypes.template)
    out.push(bytes[t.start] + ' ' + bytes[t.end]);
}
process.stdout.write(out.join('\n') + '\n');
