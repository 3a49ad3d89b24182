// The UART0 console: bytes from the board into xterm.js, keys typed there back to the board.
// Bytes arrive as code points U+0000..U+00FF, one per byte, and are written to the terminal as
// bytes, so the terminal does its own UTF-8 and control-code handling as a serial terminal would.
// The terminal is fitted to its panel (rows and columns follow the panel's size).
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';

export class SerialConsole {
  constructor(element, send) {
    this.term = new Terminal({
      convertEol: false,
      cursorBlink: true,
      fontSize: 13,
      scrollback: 5000,
      theme: { background: '#0f172a', foreground: '#e2e8f0' },
    });
    this.fit = new FitAddon();
    this.term.loadAddon(this.fit);
    this.term.open(element);
    this.fit.fit();
    new ResizeObserver(() => this.fit.fit()).observe(element);
    this.text = '';  // what was printed, for tests: newest 64 KiB
    // The server takes at most 4096 bytes a message: a long paste goes in pieces.
    this.term.onData((data) => {
      this.onTyped?.(data);
      for (let i = 0; i < data.length; i += 1024) send(data.slice(i, i + 1024));
    });
  }

  write(codePoints, dropped, droppedLines) {
    if (dropped > 0) {
      const what = droppedLines > 0 ? `${droppedLines} lines (${dropped} bytes)` : `${dropped} bytes`;
      this.term.write(`\r\n\x1b[2m[${what} summarised: not shown at this pace]\x1b[0m\r\n`);
    }
    if (!codePoints) return;
    const bytes = new Uint8Array(codePoints.length);
    for (let i = 0; i < codePoints.length; i++) bytes[i] = codePoints.charCodeAt(i) & 0xff;
    this.term.write(bytes);
    this.text = (this.text + codePoints).slice(-65536);
  }

  // Shows typed text in the terminal, dimmed, as a local echo.
  echo(data) {
    this.term.write(`\x1b[2m${data.replace(/\r/g, '\r\n')}\x1b[0m`);
  }

  // The lines of the terminal's buffer (scrollback included), as the terminal holds them.
  screenText() {
    const buffer = this.term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join('\n');
  }

  size() {
    return { cols: this.term.cols, rows: this.term.rows };
  }

  clear() {
    this.term.reset();
    this.text = '';
  }
}
