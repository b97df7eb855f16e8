// One step of the console's browser test: logs in to the console in headless Chromium through its
// login address, does the step, waits for what the page then shows (each wait has a ceiling, none
// a fixed time) and saves a screenshot.
//
//   CONSOLE_LOGIN_URL=http://ADMIN/login?token=TOKEN \
//     node console_step.mjs STEP SCREENSHOT_PNG ARGUMENTS_JSON
//
// The login address holds the administration token, so it comes in the environment, which other
// accounts of the machine cannot read (unlike the command line).
//
// Steps: "approve" {"device"}: the device appears and is approved with a click. "add-user"
// {"tenant", "id", "username", "displayName", "password"}: the user is added with the page's form.
// "run-command" {"tenant", "id", "script", "expect", optional "type"}: the command is added (of
// the type chosen, else the form's first) and started until its output, holding "expect", appears. Exit code 0 when the step was done, 1 otherwise.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const loginUrl = process.env.CONSOLE_LOGIN_URL;
const [step, screenshot, argumentsJson] = process.argv.slice(2);
const args = JSON.parse(argumentsJson || "{}");
const ceiling = 20000;

// The flags this closed network needs: no background connections, no first-run work.
const flags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

async function approve(page) {
  const row = page.locator(`tr[data-device="${args.device}"]`);
  await row.waitFor({ timeout: ceiling });
  await row.getByRole("button", { name: "Approve", exact: true }).click();
  await row.locator("td.status", { hasText: /^updated$/ }).waitFor({ timeout: ceiling });
}

async function addUser(page) {
  const form = page.locator("#user-form");
  for (const name of ["tenant", "id", "username", "displayName", "password"]) {
    await form.locator(`[name="${name}"]`).fill(args[name]);
  }
  await form.getByRole("button", { name: "Add user" }).click();
  await page.locator(`tr[data-user="${args.id}"]`).waitFor({ timeout: ceiling });
}

async function runCommand(page) {
  const form = page.locator("#command-form");
  for (const name of ["tenant", "id", "script"]) {
    await form.locator(`[name="${name}"]`).fill(args[name]);
  }
  if (args.type) await form.locator('[name="type"]').selectOption(args.type);
  await form.getByRole("button", { name: "Add command" }).click();
  const row = page.locator(`tr[data-command="${args.id}"]`);
  await row.waitFor({ timeout: ceiling });
  // The device learns of a new command from the cloud and downloads it: a start before it has
  // stored the command is not run, so start again until a result comes.
  const output = page.locator(`tr[data-results="${args.id}"] pre.output`, { hasText: args.expect });
  const deadline = Date.now() + ceiling;
  for (;;) {
    await row.getByRole("button", { name: "Start", exact: true }).click();
    try {
      await output.first().waitFor({ timeout: 2000 });
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
  }
}

const steps = { approve, "add-user": addUser, "run-command": runCommand };

const profile = mkdtempSync(join(tmpdir(), "console-chromium-"));
let context;
let failed = false;
try {
  if (!steps[step]) throw new Error(`no step ${step}`);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: flags,
    viewport: { width: 1400, height: 1000 },
  });
  const page = context.pages()[0] || (await context.newPage());
  page.on("console", (message) => console.log(`page: ${message.text()}`));
  // The login address leaves the token in a cookie and sends the browser on to the console, whose
  // address no longer shows the token.
  await page.goto(loginUrl);
  if (page.url() !== new URL("/", loginUrl).href) {
    throw new Error("the browser did not land on the console's own address after the login");
  }
  await page.locator("#live", { hasText: "live" }).waitFor({ timeout: ceiling });
  try {
    await steps[step](page);
  } finally {
    await page.screenshot({ path: screenshot, fullPage: true });
    const problem = await page.locator("#problem").textContent();
    if (problem) console.log(`the page shows: ${problem}`);
  }
} catch (error) {
  console.log(`step ${step} failed: ${error.message}`);
  failed = true;
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
