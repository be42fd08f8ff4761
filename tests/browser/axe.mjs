// axe-core from node_modules, run inside a page under test with the WCAG 2.1 A and AA rules and the
// best-practice rules.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

// Impacts that fail a page; the others are reported.
const FAILING = new Set(['serious', 'critical']);

// The page's violations as { id, impact, help, nodes } (nodes: one selector each).
export async function axeViolations(page) {
  // Evaluated by the debugging protocol, which the page's Content-Security-Policy does not govern: a
  // script element of ours would be refused as an inline script.
  await page.evaluate(`${AXE_SOURCE}\n;0`);
  const results = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
    AXE_TAGS);
  return results.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')),
  }));
}

// Runs axe on the page, reports every violation that does not fail it (moderate and minor ones, and
// the allowed rules) as a diagnostic of test t, and gives back those that fail it: serious and critical
// ones, apart from the rules in allowed.
export async function failingViolations(t, page, where, allowed = []) {
  const violations = await axeViolations(page);
  const fails = (v) => FAILING.has(v.impact) && !allowed.includes(v.id);
  const reported = violations.filter((v) => !fails(v));
  for (const v of reported) {
    const note = FAILING.has(v.impact) ? ', allowed' : '';
    t.diagnostic(`${where}: ${v.impact}${note} ${v.id} (${v.help}): ${v.nodes.join(', ')}`);
  }
  if (reported.length === 0) t.diagnostic(`${where}: no other violation`);
  return violations.filter(fails);
}
