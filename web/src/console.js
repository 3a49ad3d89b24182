// The UART0 console: bytes from the board into xterm.js, keys typed there back to the board.
// Bytes arrive as code points U+0000..U+00FF, one per byte, and are written to the terminal as
// bytes, so the terminal does its own UTF-8 and control-code handling as a serial terminal would.
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

export class SerialConsole {
  constructor(element, send) {
    this.term = new Terminal({
      convertEol: false,
      cursorBlink: true,
      fontSize: 13,
      rows: 16,
      scrollback: 5000,
      theme: { background: '#0f172a', foreground: '#e2e8f0' },
    });
    this.term.open(element);
    this.text = '';  // what was printed, for tests: newest 64 KiB
    // The server takes at most 4096 bytes a message: a long paste goes in pieces.
    this.term.onData((data) => {
      for (let i = 0; i < data.length; i += 1024) send(data.slice(i, i + 1024));
    });
  }

  write(codePoints, dropped) {
    if (dropped > 0) {
      this.term.write(`\r\n\x1b[2m[${dropped} bytes not shown at this pace]\x1b[0m\r\n`);
    }
    if (!codePoints) return;
    const bytes = new Uint8Array(codePoints.length);
    for (let i = 0; i < codePoints.length; i++) bytes[i] = codePoints.charCodeAt(i) & 0xff;
    this.term.write(bytes);
    this.text = (this.text + codePoints).slice(-65536);
  }

  // The lines of the terminal's buffer (scrollback included), as the terminal holds them.
  screenText() {
    const buffer = this.term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join('\n');
  }

  clear() {
    this.term.reset();
    this.text = '';
  }
}
