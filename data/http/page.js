// The logger's own page: the last pH per address, live charts over the
// kept history, and the process's state. Every text from the logger goes
// in through textContent, never as markup.
'use strict';
(function () {
  const TEXTS = {
    en: {
      title: 'pH sensor logger', host: 'Host', port: 'Port', open: 'open', lost: 'lost', records: 'Records',
      errors: 'Errors', broker: 'Broker', connected: 'connected', disconnected: 'not connected', queue: 'queue',
      address: 'Address', ph: 'pH', raw: 'Raw voltage (mV)', analysis: 'Analysis voltage (mV)',
      none: 'no reading yet', live: 'Live', reconnecting: 'Connection lost, reconnecting…', at: 'at',
    },
    zh: {
      title: 'pH 传感器记录', host: '主机', port: '串口', open: '已打开', lost: '已断开', records: '记录',
      errors: '错误', broker: 'MQTT 服务器', connected: '已连接', disconnected: '未连接', queue: '队列',
      address: '地址', ph: 'pH', raw: '原始电压 (mV)', analysis: '分析电压 (mV)',
      none: '尚无读数', live: '实时', reconnecting: '连接中断，正在重连…', at: '于',
    },
  };
  const preferred = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  const lang = preferred.toLowerCase().startsWith('zh') ? 'zh' : 'en';
  const t = TEXTS[lang];
  const locale = lang === 'zh' ? 'zh-CN' : undefined;
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';

  const sensors = new Map();  // address -> { card parts, data, charts, lastSeq }
  let historyS = 3600;
  const page = { sensors, lang };
  window.phPage = page;  // for the browser tests

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function timeText(iso) {
    return new Date(iso).toLocaleString(locale, { hour12: false });
  }

  function chartWidth(box) {
    return Math.max(200, Math.floor(box.getBoundingClientRect().width));
  }

  function makeCharts(s) {
    const w = chartWidth(s.phBox);
    s.phChart = new uPlot({
      width: w, height: 200, scales: { x: { time: true } },
      series: [{}, { label: t.ph, stroke: '#1565c0', width: 2, value: (u, v) => v == null ? '-' : v.toFixed(2) }],
      axes: [{}, { label: t.ph }],
    }, [s.x, s.ph], s.phBox);
    s.voltChart = new uPlot({
      width: w, height: 170, scales: { x: { time: true }, mv: { auto: true } },
      series: [{}, { label: t.raw, stroke: '#6a1b9a', width: 1.5, scale: 'mv' },
               { label: t.analysis, stroke: '#ef6c00', width: 1.5, scale: 'mv' }],
      axes: [{}, { scale: 'mv', label: 'mV' }],
    }, [s.x, s.raw, s.an], s.voltBox);
  }

  function addCard(address) {
    const card = el('section', 'sensor');
    card.id = 'sensor-' + address;
    card.dataset.address = address;
    const h = el('h2', null, t.address + ' ' + address);
    const state = el('span', 'state', '…');
    h.appendChild(state);
    const reading = el('div', 'reading');
    const value = el('span', 'ph-value', '--.--');
    const time = el('span', 'ph-time', t.none);
    reading.append(value, time);
    const phBox = el('div', 'chart ph-chart');
    const voltBox = el('div', 'chart volt-chart');
    card.append(h, reading, phBox, voltBox);
    document.getElementById('sensors').appendChild(card);
    const s = { address, state, value, time, phBox, voltBox, x: [], ph: [], raw: [], an: [], lastSeq: 0, dirty: false };
    sensors.set(address, s);
    return s;
  }

  // A point per record; an error leaves a gap in the lines.
  function append(s, r) {
    if (r.seq <= s.lastSeq) return;
    s.lastSeq = r.seq;
    s.x.push(Date.parse(r.time) / 1000);
    const good = typeof r.ph === 'number';
    s.ph.push(good ? r.ph : null);
    s.raw.push(good ? r.raw_voltage : null);
    s.an.push(good ? r.analysis_voltage : null);
    if (good) {
      s.value.textContent = r.ph.toFixed(2);  // as the record writes it
      s.value.dataset.seq = r.seq;
      s.time.textContent = t.at + ' ' + timeText(r.time);
    }
    s.dirty = true;
  }

  // The kept span, and no more points than the chart has pixels twice
  // over: every other one goes when there are too many.
  function trim(s) {
    const oldest = Date.now() / 1000 - historyS;
    let drop = 0;
    while (drop < s.x.length && s.x[drop] < oldest) drop++;
    if (drop) for (const a of [s.x, s.ph, s.raw, s.an]) a.splice(0, drop);
    if (s.x.length > 4 * chartWidth(s.phBox)) {
      const keep = (a) => a.filter((_, i) => (a.length - 1 - i) % 2 === 0);
      s.x = keep(s.x); s.ph = keep(s.ph); s.raw = keep(s.raw); s.an = keep(s.an);
    }
  }

  function draw() {
    for (const s of sensors.values()) {
      if (!s.dirty || !s.phChart) continue;
      s.dirty = false;
      trim(s);
      s.phChart.setData([s.x, s.ph]);
      s.voltChart.setData([s.x, s.raw, s.an]);
    }
    requestAnimationFrame(draw);
  }

  function showProcess(st) {
    const box = document.getElementById('process');
    const rows = [[t.host, st.host], [t.port, st.port + ' (' + (st.port_open ? t.open : t.lost) + ')'],
                  [t.records, String(st.records)], [t.errors, String(st.errors)]];
    if (st.broker) {
      rows.push([t.broker, (st.broker.connected ? t.connected : t.disconnected) + ', ' + t.queue + ' ' + st.broker.queued]);
    }
    box.replaceChildren(...rows.map(([k, v]) => {
      const d = el('div');
      d.append(el('dt', null, k), el('dd', null, v));
      return d;
    }));
    box.dataset.portOpen = st.port_open;
    document.title = t.title + ' · ' + st.host;
    for (const a of st.addresses) {
      const s = sensors.get(a.address);
      if (!s) continue;
      s.state.textContent = a.state;
      s.state.dataset.state = a.state;
      if (a.last) append(s, a.last);
    }
  }

  async function loadHistory(s) {
    const w = chartWidth(s.phBox);
    const reply = await fetch('/api/records?address=' + s.address + '&points=' + w);
    const text = await reply.text();
    for (const line of text.split('\n')) if (line) append(s, JSON.parse(line));
  }

  async function start() {
    document.getElementById('title').textContent = t.title;
    const first = await (await fetch('/api/status')).json();
    historyS = first.history_s;
    for (const a of first.addresses) addCard(a.address);
    // The stream first, so nothing falls between the history and it;
    // records both bring are told apart by their seq.
    const held = [];
    let ready = false;
    const live = document.getElementById('live');
    const events = new EventSource('/api/events');
    events.addEventListener('record', (e) => {
      const r = JSON.parse(e.data);
      if (ready) { const s = sensors.get(r.address); if (s) append(s, r); } else held.push(r);
    });
    events.addEventListener('status', (e) => { if (ready) showProcess(JSON.parse(e.data)); live.textContent = t.live; });
    events.onerror = () => { live.textContent = t.reconnecting; };
    await Promise.all([...sensors.values()].map(loadHistory));
    for (const s of sensors.values()) makeCharts(s);
    ready = true;
    for (const r of held) { const s = sensors.get(r.address); if (s) append(s, r); }
    showProcess(first);
    for (const s of sensors.values()) s.dirty = true;
    new ResizeObserver(() => {
      for (const s of sensors.values()) {
        const w = chartWidth(s.phBox);
        s.phChart.setSize({ width: w, height: 200 });
        s.voltChart.setSize({ width: w, height: 170 });
      }
    }).observe(document.getElementById('sensors'));
    requestAnimationFrame(draw);
  }

  start().catch((e) => { document.getElementById('live').textContent = String(e); });
})();
