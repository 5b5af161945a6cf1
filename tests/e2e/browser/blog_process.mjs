// The real blog binary for the browser journey: a scratch database on the private MariaDB with
// the blog's schema, a scratch working directory (configuration, flag, views and static assets
// of the source tree, an empty upload tree), and the process on a free loopback port.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, symlinkSync, rmSync, readFileSync, openSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const ROOT_NAME = 'admin';
export const ROOT_PASS = 'browser-journey-pass';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function mariadb(env, sql, database) {
  const args = ['--no-defaults', '--protocol=tcp', '-h', env.TAVRO_TEST_MYSQL_HOST, '-P', env.TAVRO_TEST_MYSQL_PORT,
                '-u', env.TAVRO_TEST_MYSQL_USER, '--batch', '--skip-column-names'];
  if (database) args.push(database);
  return execFileSync('mariadb', args, {
    input: sql,
    env: { ...process.env, MYSQL_PWD: env.TAVRO_TEST_MYSQL_PASSWORD },
    encoding: 'utf8',
  });
}

export class BlogProcess {
  // With `monitor` set, the operator's monitor runs too, on its built-in (loopback) address and
  // a free port of its own (monitorUrl).
  constructor({ binary, sourceDir, env = process.env, monitor = false }) {
    this.binary = binary;
    this.sourceDir = sourceDir;
    this.env = env;
    this.monitor = monitor;
    this.dbName = `browser_${process.pid}`;
  }

  // Runs SQL on the blog's scratch database and returns the tab-separated output.
  query(sql) {
    return mariadb(this.env, sql, this.dbName).trim();
  }

  async start() {
    const schema = readFileSync(join(this.sourceDir, 'db/schema.sql'), 'utf8');
    mariadb(this.env, `DROP DATABASE IF EXISTS \`${this.dbName}\`; CREATE DATABASE \`${this.dbName}\` CHARACTER SET utf8;`);
    mariadb(this.env, schema, this.dbName);

    this.workdir = mkdtempSync(join(tmpdir(), 'blog-browser-'));
    mkdirSync(join(this.workdir, 'conf'));
    mkdirSync(join(this.workdir, 'static/uploads'), { recursive: true });
    symlinkSync(join(this.sourceDir, 'views'), join(this.workdir, 'views'));
    // The source tree's assets are served as they are; uploads land in the scratch tree.
    for (const dir of ['css', 'js', 'img', 'vendor']) {
      const from = join(this.sourceDir, 'static', dir);
      if (!existsSync(from)) throw new Error(`${from} is missing (scripts/deps copies the front-end packages)`);
      symlinkSync(from, join(this.workdir, 'static', dir));
    }
    writeFileSync(join(this.workdir, 'flag'), 'Site notice: the browser journey is running.\n');
    this.port = await freePort();
    if (this.monitor) {
      this.monitorPort = await freePort();
      this.monitorUrl = `http://127.0.0.1:${this.monitorPort}`;
    }
    const e = this.env;
    writeFileSync(join(this.workdir, 'conf/app.conf'), [
      'appname = blog', 'httpaddr = 127.0.0.1', `httpport = ${this.port}`, 'runmode = dev',
      ...(this.monitor ? ['enableadmin = true', `adminport = ${this.monitorPort}`] : ['enableadmin = false']),
      `db_user = ${e.TAVRO_TEST_MYSQL_USER}`, `db_pass = ${e.TAVRO_TEST_MYSQL_PASSWORD}`,
      `db_host = ${e.TAVRO_TEST_MYSQL_HOST}`, `db_port = ${e.TAVRO_TEST_MYSQL_PORT}`, `db_name = ${this.dbName}`,
      'db_max_idle_conn = 4', 'db_max_open_conn = 8',
      `root_name = ${ROOT_NAME}`, 'root_email = writer@example.invalid', `root_pass = ${ROOT_PASS}`,
      'blog_title = Journey Blog', 'blog_resume = Written and read in a real browser',
      'blog_logo = /static/img/logo.png', '',
    ].join('\n'));

    const log = openSync(join(this.workdir, 'blog.log'), 'w');
    const childEnv = { ...process.env };
    delete childEnv.TAVRO_MODE;
    delete childEnv.TAVRO_RUNMODE;
    this.child = spawn(this.binary, [], { cwd: this.workdir, stdio: ['ignore', log, log], env: childEnv });
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({ code, signal })));
    this.url = `http://127.0.0.1:${this.port}`;

    const deadline = Date.now() + 30000;
    let gone = false;
    this.exited.then(() => { gone = true; });
    while (Date.now() < deadline && !gone) {
      try {
        const res = await fetch(`${this.url}/api/health`);
        if (res.status === 200) return;
      } catch { /* not listening yet */ }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`the blog did not come up; its output:\n${this.log()}`);
  }

  log() {
    try { return readFileSync(join(this.workdir, 'blog.log'), 'utf8'); } catch { return ''; }
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await this.exited;
      clearTimeout(timer);
    }
    try { mariadb(this.env, `DROP DATABASE IF EXISTS \`${this.dbName}\`;`); } catch { /* best effort */ }
    if (this.workdir) rmSync(this.workdir, { recursive: true, force: true });
  }
}
