import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { exe, invoke, launch, makeHome, quillbarkWindows, sleep, startDriver, windowShot } from "./lib.mjs";

// The page against the real program on archives that real tools made: encrypted ZIPs,
// a 7z with an encrypted header, other formats, and one large enough to watch its progress.
const wrapper = join(dirname(fileURLToPath(import.meta.url)), "record-exit.sh");
const SECRET = "SECRET";
const FILES = {
  "docs/보고서.txt": "분기 보고서\n".repeat(400),
  "docs/summary.md": "# Summary\n".repeat(120),
  "images/logo.png": randomBytes(24 * 1024),
  "readme.txt": "Quillbark end-to-end\n",
};
const NAMES = ["docs/", "docs/summary.md", "docs/보고서.txt", "images/", "images/logo.png", "readme.txt"];
const TEXTS = {
  ko: { auto: "알아서 풀기", toFolder: "이름의 폴더에 풀기", prompt: "암호가 필요한 압축 파일입니다.\n암호를 입력하세요." },
  en: { auto: "Auto extract", toFolder: "Extract to folder", prompt: "This archive requires a password.\nEnter the password." },
};

let work;
let open = null;

before(() => {
  work = mkdtempSync(join(tmpdir(), "qlb-archives-"));
  const src = join(work, "src");
  for (const [name, data] of Object.entries(FILES)) {
    mkdirSync(dirname(join(src, name)), { recursive: true });
    writeFileSync(join(src, name), data);
  }
  const make = (tool, ...args) => execFileSync(tool, args, { cwd: src, stdio: ["ignore", "ignore", "inherit"] });
  make("7zz", "a", "-tzip", "-mem=AES256", `-p${SECRET}`, join(work, "aes.zip"), "docs", "images", "readme.txt");
  make("7zz", "a", "-mhe=on", `-p${SECRET}`, join(work, "locked.7z"), "docs", "images", "readme.txt");
  make("7zz", "a", join(work, "plain.7z"), "docs", "images", "readme.txt");
  make("bsdtar", "-czf", join(work, "plain.tar.gz"), "docs", "images", "readme.txt");
  // The image's own tree holds upper-case ISO 9660 names only.
  mkdirSync(join(work, "iso", "DOCS"), { recursive: true });
  writeFileSync(join(work, "iso", "DOCS", "INDEX.TXT"), "index\n");
  writeFileSync(join(work, "iso", "README.TXT"), "readme\n");
  execFileSync("xorriso", ["-as", "mkisofs", "-quiet", "-o", join(work, "disc.iso"), join(work, "iso")], { stdio: "ignore" });
});

after(async () => {
  await open?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A program of its own for each test: its own home, driver and exit log. The one before
// must have ended first, or the new launch would hand its command line over to it.
async function session(args) {
  await open?.close();
  const home = makeHome();
  const exitLog = join(home.home, "exits");
  const server = await startDriver({ ...home.env, QLB_REAL_EXE: exe, QLB_EXIT_LOG: exitLog });
  const s = { home, exitLog, server, driver: null };
  s.close = async () => {
    open = null;
    await s.driver?.quit().catch(() => {});
    for (let i = 0; i < 100 && !exits(s); i += 1) await sleep(100);
    server.stop();
    rmSync(home.home, { recursive: true, force: true });
  };
  open = s;
  s.driver = await launch(server.url, args, wrapper);
  return s;
}

// A later launch, which hands its command line over to the running program.
function handOver(s, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, args, { env: s.home.env, stdio: "ignore" });
    const timer = setTimeout(() => child.kill("SIGKILL"), 20000);
    child.on("error", reject);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// What a person sees of the page, in one look.
function look(driver) {
  return driver.executeScript(`
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      lang: document.documentElement.lang,
      empty: shown("empty-state"),
      archive: shown("archive-view") ? $("archive-name").textContent : null,
      format: $("archive-format").textContent,
      names: [...document.querySelectorAll("#entries .entry-text")].map((e) => e.title).sort(),
      locks: document.querySelectorAll("#entries .lock").length,
      extractModal: shown("extract-modal") ? { title: $("extract-title").textContent, dir: $("extract-dir").textContent,
                                               password: shown("password-field") } : null,
      prompt: shown("password-prompt") ? { text: $("password-prompt-text").textContent,
                                           masked: $("password-prompt-input").type === "password" } : null,
      progress: shown("progress-modal") ? { title: $("progress-title").textContent, name: $("progress-name").textContent,
                                            meta: $("progress-meta").textContent } : null,
      toast: shown("toast") ? { text: $("toast").textContent, error: $("toast").classList.contains("error") } : null,
    };`);
}

async function lookUntil(driver, check, what, ms = 20000) {
  let last;
  try {
    await driver.wait(async () => check((last = await look(driver))), ms);
  } catch {
    assert.fail(`waited for ${what}; the page shows ${JSON.stringify(last)}`);
  }
  return last;
}

const click = (driver, id) => driver.findElement(By.id(id)).click();
const exits = (s) => (existsSync(s.exitLog) ? readFileSync(s.exitLog, "utf8").trim() : "");

test("--auto-extract of an AES ZIP asks through the extract modal; Cancel keeps the program open", async () => {
  const archive = join(work, "aes.zip");
  const s = await session(["--auto-extract", archive]);
  const { driver } = s;
  const seen = await lookUntil(driver, (p) => p.extractModal, "the extract modal");
  const texts = TEXTS[seen.lang];
  // Two top-level names: the folder named after the archive is the destination.
  assert.deepEqual(seen.extractModal, { title: texts.auto, dir: join(work, "aes"), password: true });
  assert.equal(seen.archive, "aes.zip");
  assert.equal(await driver.findElement(By.id("password")).getAttribute("type"), "password");
  console.log(`screenshot: ${windowShot("extract-modal")}`);

  await click(driver, "extract-cancel");
  await sleep(1500);
  const after = await look(driver);
  assert.equal(after.extractModal, null);
  assert.equal(after.archive, "aes.zip");
  assert.equal(exits(s), "", "the program ended");
  assert.equal(quillbarkWindows().length, 1);

  // The same archive through the modal with the password is written as it went in.
  await click(driver, "extract-menu");
  await click(driver, "extract-to-folder");
  const modal = await lookUntil(driver, (p) => p.extractModal, "the extract modal again");
  assert.deepEqual(modal.extractModal, { title: texts.toFolder, dir: join(work, "aes"), password: true });
  await driver.findElement(By.id("password")).sendKeys(SECRET);
  await click(driver, "extract-confirm");
  const done = await lookUntil(driver, (p) => p.toast && !p.progress, "the end of the extraction");
  assert.equal(done.toast.error, false, done.toast.text);
  for (const [name, data] of Object.entries(FILES)) {
    assert.deepEqual(readFileSync(join(work, "aes", name)), Buffer.from(data), name);
  }
  assert.equal(exits(s), "", "an extraction started in the window does not end the program");
});

test("an AES ZIP lists without a password; a 7z with an encrypted header asks once, masked, then lists", async () => {
  const s = await session([join(work, "aes.zip")]);
  const { driver } = s;
  // Only the contents are encrypted: names and sizes are read at once.
  const zip = await lookUntil(driver, (p) => p.archive === "aes.zip", "the AES ZIP");
  assert.deepEqual(zip.names, NAMES);
  assert.equal(zip.locks, 4);
  assert.equal(zip.prompt, null);

  await driver.executeScript(`
    const prompt = document.getElementById("password-prompt");
    window.__prompts = 0;
    new MutationObserver(() => { if (!prompt.hidden) window.__prompts += 1; })
      .observe(prompt, { attributes: true, attributeFilter: ["hidden"] });`);
  const locked = join(work, "locked.7z");
  assert.equal(await handOver(s, [locked]), 0);
  const asked = await lookUntil(driver, (p) => p.prompt, "the password prompt");
  assert.deepEqual(asked.prompt, { text: TEXTS[asked.lang].prompt, masked: true });
  await driver.findElement(By.id("password-prompt-input")).sendKeys(SECRET);
  await click(driver, "password-prompt-ok");

  // The right password lists the archive, hidden names and all.
  const native = await invoke(driver, "open_archive", { path: locked, password: SECRET });
  assert.equal(native.ok, true, `open_archive with the password: ${native.value}`);
  const answered = await lookUntil(driver, (p) => !p.prompt && (p.archive === "locked.7z" || p.toast), "the answer");
  assert.equal(answered.toast, null, "no error is shown");
  assert.equal(answered.archive, "locked.7z");
  assert.deepEqual(answered.names, NAMES);
  assert.deepEqual(answered.names, native.value.entries.map((e) => e.name).sort());
  await sleep(1000);
  assert.equal(await driver.executeScript("return window.__prompts"), 1);
});

test("a RAR with an encrypted file list asks for the password, then lists", async () => {
  const fixtures = process.env.QLB_FIXTURES ?? join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
  const locked = join(fixtures, "rar", "v5", "sharpcompress_Rar5.encrypted_filesAndHeader.rar");
  const s = await session([locked]);
  const { driver } = s;
  const asked = await lookUntil(driver, (p) => p.prompt, "the password prompt");
  assert.deepEqual(asked.prompt, { text: TEXTS[asked.lang].prompt, masked: true });
  await driver.findElement(By.id("password-prompt-input")).sendKeys("test");
  await click(driver, "password-prompt-ok");
  const shown = await lookUntil(driver, (p) => !p.prompt && p.archive === "sharpcompress_Rar5.encrypted_filesAndHeader.rar",
                                "the listing");
  assert.equal(shown.format, "RAR");
  assert.deepEqual(shown.names, ["Empty", "exe", "exe/test.exe", "jpg", "jpg/test.jpg", "тест.txt"]);
  assert.equal(shown.locks, 3);
  const native = await invoke(driver, "open_archive", { path: locked, password: "test" });
  assert.ok(native.ok, native.value);
  assert.equal(native.value.entries.length, 6);
});

test("a 7z, a tar.gz and an ISO image open and list; the view in both languages", async () => {
  const s = await session([]);
  const { driver } = s;
  await lookUntil(driver, (p) => p.empty, "the empty view");
  await sleep(300);
  console.log(`screenshot: ${windowShot("empty-view")}`);

  const cases = [
    { file: "plain.7z", format: "7Z", names: NAMES },
    { file: "plain.tar.gz", format: "TGZ", names: NAMES },
    { file: "disc.iso", format: "ISO", names: ["DOCS", "DOCS/INDEX.TXT", "README.TXT"] },
  ];
  for (const { file, format, names } of cases) {
    assert.equal(await handOver(s, [join(work, file)]), 0);
    const shown = await lookUntil(driver, (p) => p.archive === file, file);
    assert.deepEqual([shown.format, shown.names], [format, names], file);
    if (file !== "plain.7z") continue;
    await sleep(300);
    const first = shown.lang;
    console.log(`screenshot: ${windowShot(`archive-${first}`)}`);
    await click(driver, "lang-toggle");
    const other = await lookUntil(driver, (p) => p.lang !== first, "the other language");
    assert.deepEqual(other.names, names, "the rows stay after the toggle");
    await sleep(300);
    console.log(`screenshot: ${windowShot(`archive-${other.lang}`)}`);
  }
});

test("the progress modal is up during a large extraction and reports it", async () => {
  // bzip2 entries decode slowly enough for the modal to be seen at work.
  const big = join(work, "big");
  mkdirSync(big);
  const count = 6;
  for (let i = 1; i <= count; i += 1) writeFileSync(join(big, `part${i}.txt`), randomBytes(15 << 20).toString("base64"));
  const archive = join(work, "big.zip");
  execFileSync("7zz", ["a", "-tzip", "-mm=BZip2", "-mx1", "-mmt=4", "-bso0", archive, "."], { cwd: big });
  rmSync(big, { recursive: true });
  try {
    const s = await session([archive]);
    const { driver } = s;
    await lookUntil(driver, (p) => p.archive === "big.zip", "the large archive");
    await click(driver, "extract-menu");
    await click(driver, "extract-to-folder");
    const working = await lookUntil(driver, (p) => p.progress?.name, "a progress report", 30000);
    console.log(`screenshot: ${windowShot("progress-modal")}`);
    assert.match(working.progress.meta, new RegExp(`^\\d / ${count} · [\\d.]+ [KMG]?B / [\\d.]+ MB$`));
    assert.notEqual((await look(driver)).progress, null, "the modal was up for the shot");
    const done = await lookUntil(driver, (p) => !p.progress && p.toast, "the end of the extraction", 120000);
    assert.equal(done.toast.error, false, done.toast.text);
    for (let i = 1; i <= count; i += 1) assert.equal(statSync(join(big, `part${i}.txt`)).size, 4 * ((15 << 20) / 3));
  } finally {
    rmSync(archive, { force: true });
    rmSync(big, { recursive: true, force: true });
  }
});
