// Lints the web interface's scripts (data/http/js), as the test suite runs
// it (ctest page_scripts_lint):
//   node tests/lint/lint.mjs [folder]
// 1. eslint with eslint.config.mjs beside this file: no name used that is
//    never defined, no name defined or imported that is never used;
// 2. every import between the scripts names a file that exists and, for
//    each name it takes ("import { a } from"), a name that file exports
//    (eslint itself does not follow imports).
// Prints each finding as "<file>:<line>:<column> <message>" and exits 1
// when there is one; 0 when the scripts are clean.
import fs from "node:fs";
import path from "node:path";
import { ESLint } from "eslint";
import * as espree from "espree";

const root = path.resolve(import.meta.dirname, "../..");
const folder = path.resolve(root, process.argv[2] || "data/http/js");

function scripts(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return scripts(file);
    return entry.isFile() && entry.name.endsWith(".js") ? [file] : [];
  });
}

const findings = [];
const where = (file, node) => `${path.relative(root, file)}:${node.loc.start.line}:${node.loc.start.column + 1}`;

// 1. eslint.
const eslint = new ESLint({ cwd: root, overrideConfigFile: path.join(import.meta.dirname, "eslint.config.mjs"), errorOnUnmatchedPattern: true });
for (const result of await eslint.lintFiles([path.relative(root, folder)])) {
  for (const message of result.messages) {
    findings.push(`${path.relative(root, result.filePath)}:${message.line}:${message.column} ${message.message}${message.ruleId ? ` (${message.ruleId})` : ""}`);
  }
}

// 2. The imports between the scripts.
const parsed = new Map();
function parse(file) {
  if (!parsed.has(file)) {
    parsed.set(file, espree.parse(fs.readFileSync(file, "utf8"), { ecmaVersion: "latest", sourceType: "module", loc: true }));
  }
  return parsed.get(file);
}

// The names a module exports ("default" for its default export), following
// "export * from".
function exportsOf(file, seen = new Set()) {
  const names = new Set();
  if (seen.has(file)) return names;
  seen.add(file);
  for (const node of parse(file).body) {
    if (node.type === "ExportDefaultDeclaration") names.add("default");
    if (node.type === "ExportAllDeclaration") {
      if (node.exported) names.add(node.exported.name ?? node.exported.value);
      else for (const name of exportsOf(path.resolve(path.dirname(file), node.source.value), seen)) if (name !== "default") names.add(name);
    }
    if (node.type !== "ExportNamedDeclaration") continue;
    for (const spec of node.specifiers) names.add(spec.exported.name ?? spec.exported.value);
    const declaration = node.declaration;
    if (!declaration) continue;
    if (declaration.id) names.add(declaration.id.name);
    for (const part of declaration.declarations || []) {
      // export const a = ..., and the names of a destructuring pattern.
      const pending = [part.id];
      while (pending.length > 0) {
        const target = pending.pop();
        if (!target) continue;
        if (target.type === "Identifier") names.add(target.name);
        else if (target.type === "ObjectPattern") pending.push(...target.properties.map((p) => (p.type === "RestElement" ? p.argument : p.value)));
        else if (target.type === "ArrayPattern") pending.push(...target.elements);
        else if (target.type === "AssignmentPattern") pending.push(target.left);
        else if (target.type === "RestElement") pending.push(target.argument);
      }
    }
  }
  return names;
}

// The file a relative import names; null (with a finding) when there is none.
function target(file, node, source) {
  if (!source.startsWith("./") && !source.startsWith("../")) {
    findings.push(`${where(file, node)} "${source}" is no script of the pages (only relative imports are served)`);
    return null;
  }
  const resolved = path.resolve(path.dirname(file), source);
  if (!fs.existsSync(resolved) || !fs.statSync(resolved).isFile()) {
    findings.push(`${where(file, node)} "${source}" names no file`);
    return null;
  }
  return resolved;
}

for (const file of scripts(folder)) {
  let tree;
  try {
    tree = parse(file);
  } catch {
    continue; // eslint has named the parse error
  }
  for (const node of tree.body) {
    if (!["ImportDeclaration", "ExportNamedDeclaration", "ExportAllDeclaration"].includes(node.type) || !node.source) continue;
    const from = target(file, node, node.source.value);
    if (!from) continue;
    const exported = exportsOf(from);
    for (const spec of node.specifiers || []) {
      let name;
      if (spec.type === "ImportSpecifier") name = spec.imported.name ?? spec.imported.value;
      else if (spec.type === "ImportDefaultSpecifier") name = "default";
      else if (spec.type === "ExportSpecifier") name = spec.local.name ?? spec.local.value;
      else continue; // import * as name
      if (!exported.has(name)) findings.push(`${where(file, spec)} "${source(node)}" exports no ${name === "default" ? "default" : `"${name}"`}`);
    }
  }
  // import("./views/x.js"): the file must exist.
  const pending = [tree];
  while (pending.length > 0) {
    const node = pending.pop();
    if (node.type === "ImportExpression" && node.source.type === "Literal" && typeof node.source.value === "string") target(file, node, node.source.value);
    for (const value of Object.values(node)) {
      if (Array.isArray(value)) pending.push(...value.filter((v) => v && typeof v.type === "string"));
      else if (value && typeof value.type === "string") pending.push(value);
    }
  }
}

function source(node) {
  return node.source.value;
}

if (findings.length > 0) {
  console.log(findings.join("\n"));
  console.log(`${findings.length} finding${findings.length === 1 ? "" : "s"} in the page scripts`);
  process.exit(1);
}
console.log(`The page scripts are clean (${scripts(folder).length} files).`);
