// The page with a value more than the sensor's three in the status: it
// labels and charts every value the status lists, each unit on a chart of
// its own, in whatever language, with nothing of the page changed. Run by
// node against stand-ins for the browser, uPlot and the logger's replies.
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const source = fs.readFileSync(process.argv[2], 'utf8');

const record = {
  time: new Date(Date.now() - 1000).toISOString(), address: 1, run: 'r', seq: 1,
  ph: 7.0, raw_voltage: -100, analysis_voltage: 10, temperature: 21.5,
};
const status = {
  host: 'h', port: 'p', port_open: true, run: 'r', history_s: 3600, records: 1, errors: 0, broker: null,
  addresses: [{ address: 1, state: 'ok', last: record, records: 1, errors: {} }],
  values: [
    { field: 'ph', label: 'pH', unit: '', decimals: 2 },
    { field: 'raw_voltage', label: 'Raw voltage (mV)', unit: 'mV', decimals: 0 },
    { field: 'analysis_voltage', label: 'Analysis voltage (mV)', unit: 'mV', decimals: 0 },
    { field: 'temperature', label: 'Temperature (°C)', unit: '°C', decimals: 1 },
  ],
};

async function open(language) {
  class Element {
    constructor(tag) { this.tag = tag; this.children = []; this.dataset = {}; this.textContent = ''; this.className = ''; }
    appendChild(c) { this.children.push(c); return c; }
    insertBefore(c) { this.children.unshift(c); return c; }
    get classList() { return { add() {}, remove() {}, toggle() {}, contains() { return false; } }; }
    setAttribute() {}
    append(...c) { this.children.push(...c); }
    replaceChildren(...c) { this.children = c; }
    getBoundingClientRect() { return { width: 600 }; }
  }
  const byId = {};
  for (const id of ['sensors', 'process', 'title', 'live']) byId[id] = new Element('div');
  const charts = [];
  class uPlot {
    constructor(options, data, box) {
      this.options = options; this.data = data; this.box = box; this.cursor = { idx: null }; charts.push(this);
    }
    setData(d) { this.data = d; }
    setSize() {}
    setLegend() {}
    destroy() {}
  }
  const frames = [];
  const context = {
    window: {}, navigator: { languages: [language] },
    document: { documentElement: {}, createElement: (t) => new Element(t), getElementById: (id) => byId[id], title: '' },
    fetch: async (url) => url === '/api/status'
      ? { json: async () => status }
      : { text: async () => JSON.stringify(record) + '\n' },
    EventSource: class { addEventListener() {} },
    ResizeObserver: class { observe() {} },
    requestAnimationFrame: (f) => frames.push(f),
    uPlot,
  };
  vm.runInNewContext(source, context);
  for (let i = 0; i < 50 && frames.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok(frames.length > 0, 'the page did not start: ' + byId.live.textContent);
  frames.shift()();  // one frame drawn
  return { page: context.window.phPage, charts, byId };
}

(async () => {
  for (const [language, labels] of [
    ['en-US', ['pH', 'Raw voltage (mV)', 'Analysis voltage (mV)', 'Temperature (°C)']],
    ['zh-CN', ['pH', '原始电压 (mV)', '分析电压 (mV)', 'Temperature (°C)']],
  ]) {
    const { page, charts } = await open(language);
    // The page's arrays are of its own realm: compared as JSON.
    const same = (a, b, what) => assert.strictEqual(JSON.stringify(a), JSON.stringify(b), language + ': ' + what);
    const s = page.sensors.get(1);
    assert.ok(s, language + ': no card for address 1');
    assert.strictEqual(s.value.textContent, '7.00', language);
    // pH, mV and °C: a chart each, the mV chart with both voltages.
    same(charts.map((c) => c.options.axes[1].label), ['pH', 'mV', '°C'], 'axes');
    same(charts.map((c) => c.options.series.slice(1).map((x) => x.label)),
         [[labels[0]], [labels[1], labels[2]], [labels[3]]], 'series');
    same(charts.map((c) => c.data.slice(1)), [[[7.0]], [[-100], [10]], [[21.5]]], 'data');
    assert.strictEqual(charts[2].options.series[1].value({ data: [] }, 21.5, 1), '21.5', language);
    assert.strictEqual(charts[1].options.series[1].value({ data: [] }, -100, 1), '-100', language);
    assert.strictEqual(s.phChart, charts[0], language);
    assert.strictEqual(s.boxes.length, 3, language);
  }
  console.log('ok');
})().catch((e) => { console.error(e); process.exit(1); });
