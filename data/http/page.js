// The logger's own page: the last pH per address, live charts over the
// kept history, and the process's state. Every text from the logger goes
// in through textContent, never as markup. Which values there are, their
// labels, units and decimals come from the status ("values"): the first is
// the one shown large, and each unit gets a chart of its own.
'use strict';
(function () {
  const TEXTS = {
    en: {
      title: 'pH sensor logger', host: 'Host', port: 'Port', open: 'open', lost: 'lost', records: 'Records',
      errors: 'Errors', broker: 'Broker', connected: 'connected', disconnected: 'not connected', queue: 'queue',
      address: 'Address', labels: {},
      none: 'no reading yet', live: 'Live', reconnecting: 'Connection lost, reconnecting…', at: 'at',
      time: 'Time', since: 'since', alarm: { low: 'pH low', high: 'pH high' }, below: 'below', above: 'above',
      errorsHere: (n) => n + (n === 1 ? ' error' : ' errors'),
      calibrated: (d) => 'calibrated ' + (d < 1 ? 'today' : Math.floor(d) + (Math.floor(d) === 1 ? ' day' : ' days') + ' ago'),
      dueIn: (d) => 'due in ' + (d < 1 ? 'less than a day' : Math.ceil(d) + (Math.ceil(d) === 1 ? ' day' : ' days')),
      overdue: 'overdue', uncalibrated: 'no calibration on record', verdict: 'verdict',
    },
    zh: {
      title: 'pH 传感器记录', host: '主机', port: '串口', open: '已打开', lost: '已断开', records: '记录',
      errors: '错误', broker: 'MQTT 服务器', connected: '已连接', disconnected: '未连接', queue: '队列',
      address: '地址', labels: { ph: 'pH', raw_voltage: '原始电压 (mV)', analysis_voltage: '分析电压 (mV)' },
      none: '尚无读数', live: '实时', reconnecting: '连接中断，正在重连…', at: '于',
      time: '时间', since: '自', alarm: { low: 'pH 过低', high: 'pH 过高' }, below: '低于', above: '高于',
      errorsHere: (n) => n + ' 个错误',
      calibrated: (d) => (d < 1 ? '今天校准' : Math.floor(d) + ' 天前校准'),
      dueIn: (d) => (d < 1 ? '不到一天后到期' : Math.ceil(d) + ' 天后到期'),
      overdue: '已过期', uncalibrated: '无校准记录', verdict: '结论',
    },
  };
  const preferred = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  const lang = preferred.toLowerCase().startsWith('zh') ? 'zh' : 'en';
  const t = TEXTS[lang];
  const locale = lang === 'zh' ? 'zh-CN' : undefined;
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';

  const sensors = new Map();  // address -> { card parts, data, charts, lastSeq }
  let historyS = 3600;
  // The measured values, in the records' order, and the charts: one per
  // unit, in the order the units first come.
  let values = [];
  let groups = [];
  const COLOURS = ['#1565c0', '#6a1b9a', '#ef6c00', '#2e7d32', '#c62828', '#00838f', '#5d4037'];
  const label = (v) => t.labels[v.field] || v.label;
  const page = { sensors, lang };
  window.phPage = page;  // for the browser tests

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // One time format, the browser's own, for the large value, the legend
  // and the axes alike.
  function timeText(iso) {
    return new Date(iso).toLocaleString(locale);
  }
  function tickText(secs, incr) {
    const d = new Date(secs * 1000);
    if (incr >= 86400) return d.toLocaleDateString(locale);
    return d.toLocaleTimeString(locale, incr < 60 ? undefined : { hour: 'numeric', minute: '2-digit' });
  }
  page.timeText = timeText;

  // At most two decimals on the pH axis, as the readings have.
  const PH_STEPS = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5];
  const phTicks = (u, splits, ax, space, incr) => splits.map((v) => v.toFixed(incr < 0.1 ? 2 : incr < 1 ? 1 : 0));
  const timeTicks = (u, splits, ax, space, incr) => splits.map((v) => tickText(v, incr));
  const TIME_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400,
                      172800, 604800];

  // Away from the pointer, the legend shows the last point, not dashes.
  function lastOf(a) {
    for (let i = a.length - 1; i >= 0; i--) if (a[i] != null) return i;
    return -1;
  }
  function legendValue(fmt) {
    return (u, v, sidx) => {
      if (v == null) {
        const i = lastOf(u.data[sidx]);
        if (i < 0) return '';
        v = u.data[sidx][i];
      }
      return fmt(v);
    };
  }
  // The time of the last reading, which the values beside it are.
  const legendTime = (u, v) => {
    if (v == null) {
      const i = lastOf(u.data[1]);
      if (i < 0) return '';
      v = u.data[0][i];
    }
    return timeText(v * 1000);
  };
  // A narrow chart leaves the unit to the legend: the label beside the
  // ticks would crowd them.
  const narrow = (w) => w < 420;

  function chartWidth(box) {
    return Math.max(200, Math.floor(box.getBoundingClientRect().width));
  }

  function useValues(list) {
    values = list;
    groups = [];
    values.forEach((v, i) => {
      let g = groups.find((x) => x.unit === v.unit);
      if (!g) groups.push(g = { unit: v.unit, members: [] });
      g.members.push(i);
    });
  }

  const chartHeight = (k) => k === 0 ? 200 : 170;
  const chartData = (s, g) => [s.x, ...g.members.map((i) => s.data[i])];
  const decimalsText = (d) => d > 0 ? (v) => v.toFixed(d) : String;

  function makeCharts(s) {
    const w = chartWidth(s.phBox);
    const small = narrow(w);
    // Whole seconds at the least: a finer tick would repeat its label.
    const xAxis = { values: timeTicks, incrs: TIME_STEPS };
    s.charts = groups.map((g, k) => {
      const scale = 'u' + k;
      const series = g.members.map((i) => ({
        label: label(values[i]), stroke: COLOURS[i % COLOURS.length], width: k === 0 ? 2 : 1.5, scale,
        value: legendValue(decimalsText(values[i].decimals)),
      }));
      const axis = { scale, label: small ? undefined : g.unit || label(values[g.members[0]]) };
      // The large value's chart ticks at no more decimals than it has.
      if (k === 0) Object.assign(axis, { incrs: PH_STEPS, values: phTicks });
      return new uPlot({
        width: w, height: chartHeight(k), scales: { x: { time: true }, [scale]: { auto: true } },
        series: [{ label: t.time, value: legendTime }, ...series], axes: [xAxis, axis],
      }, chartData(s, g), s.boxes[k]);
    });
    // The sensor's own two, by the names the browser tests know them by.
    s.phChart = s.charts[0];
    s.voltChart = s.charts[1];
    s.narrow = small;
  }

  function addCard(address) {
    const card = el('section', 'sensor');
    card.id = 'sensor-' + address;
    card.dataset.address = address;
    const h = el('h2', null, t.address + ' ' + address);
    const state = el('span', 'state', '…');
    h.appendChild(state);
    const alarm = el('span', 'alarm');
    alarm.hidden = true;
    h.insertBefore(alarm, state);
    const reading = el('div', 'reading');
    const value = el('span', 'ph-value', '--.--');
    const time = el('span', 'ph-time', t.none);
    reading.append(value, time);
    // Why a sensor is silent: the last error word and since when.
    const why = el('div', 'why');
    why.hidden = true;
    const facts = el('div', 'facts');
    const errors = el('span', 'errors');
    const calibration = el('span', 'calibration');
    calibration.hidden = true;
    facts.append(errors, calibration);
    const boxes = groups.map((g, k) => el('div', k === 0 ? 'chart ph-chart' : 'chart volt-chart'));
    card.append(h, reading, why, facts, ...boxes);
    document.getElementById('sensors').appendChild(card);
    const s = { address, state, alarm, value, time, why, errors, calibration, boxes, phBox: boxes[0], x: [],
                data: values.map(() => []), lastSeq: 0, dirty: false, failing: null };
    sensors.set(address, s);
    return s;
  }

  // A point per record; an error leaves a gap in the lines.
  function append(s, r) {
    if (r.seq <= s.lastSeq) return;
    s.lastSeq = r.seq;
    s.x.push(Date.parse(r.time) / 1000);
    const first = values[0];
    const good = typeof r[first.field] === 'number';
    values.forEach((v, i) => s.data[i].push(typeof r[v.field] === 'number' ? r[v.field] : null));
    if (good) {
      s.value.textContent = r[first.field].toFixed(first.decimals);  // as the record writes it
      s.value.dataset.seq = r.seq;
      s.time.textContent = t.at + ' ' + timeText(r.time);
      s.failing = null;
    } else if (r.error && r.error !== 'overrun') {
      // An overrun asked nothing of the sensor: it neither starts nor ends a silence.
      if (!s.failing) s.failing = { since: r.time };
      s.failing.error = r.error;
    }
    s.why.hidden = !s.failing;
    if (s.failing) {
      s.why.textContent = s.failing.error + ' ' + t.since + ' ' + timeText(s.failing.since);
      s.why.dataset.error = s.failing.error;
    }
    if (r.alarm) showAlarm(s, r.alarm);
    s.dirty = true;
  }

  let band = null;  // the status's alarm band, with one configured
  function showAlarm(s, word) {
    s.alarmWord = word;
    const on = word === 'low' || word === 'high';
    s.alarm.hidden = !on;
    s.alarm.dataset.alarm = word;
    if (on) s.alarm.textContent = t.alarm[word];
    const banner = document.getElementById('alarm');
    const raised = [...sensors.values()].filter((x) => x.alarmWord === 'low' || x.alarmWord === 'high');
    banner.hidden = raised.length === 0;
    banner.replaceChildren(...raised.map((x) => {
      const limit = band && (x.alarmWord === 'low' ? band.low : band.high);
      const edge = limit == null ? '' : ' (' + (x.alarmWord === 'low' ? t.below : t.above) + ' ' + limit.toFixed(2) + ')';
      return el('div', null, t.address + ' ' + x.address + ': ' + t.alarm[x.alarmWord] + edge);
    }));
  }

  function showCalibration(s, c) {
    s.calibration.hidden = !c;
    if (!c) return;
    s.calibration.dataset.state = c.state;
    if (c.state === 'unknown') {
      s.calibration.textContent = t.uncalibrated;
      return;
    }
    let text = t.calibrated(c.age_days);
    if (c.state === 'overdue') text += ' · ' + t.overdue;
    else if (c.due_in_days != null) text += ' · ' + t.dueIn(c.due_in_days);
    if (c.verdict) text += ' · ' + t.verdict + ': ' + c.verdict;
    s.calibration.textContent = text;
  }

  // The kept span, and no more points than the chart has pixels twice
  // over: every other one goes when there are too many.
  function trim(s) {
    const oldest = Date.now() / 1000 - historyS;
    let drop = 0;
    while (drop < s.x.length && s.x[drop] < oldest) drop++;
    if (drop) for (const a of [s.x, ...s.data]) a.splice(0, drop);
    if (s.x.length > 4 * chartWidth(s.phBox)) {
      const keep = (a) => a.filter((_, i) => (a.length - 1 - i) % 2 === 0);
      s.x = keep(s.x); s.data = s.data.map(keep);
    }
  }

  function draw() {
    for (const s of sensors.values()) {
      if (!s.dirty || !s.phChart) continue;
      s.dirty = false;
      trim(s);
      groups.forEach((g, k) => s.charts[k].setData(chartData(s, g)));
      for (const u of s.charts) if (u.cursor.idx == null) u.setLegend({ idx: null });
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
    band = st.alarm || null;
    for (const a of st.addresses) {
      const s = sensors.get(a.address);
      if (!s) continue;
      s.state.textContent = a.state;
      s.state.dataset.state = a.state;
      if (a.last) append(s, a.last);
      if (a.alarm) showAlarm(s, a.alarm);
      // Errors per address, not only the header's sum.
      const counts = Object.entries(a.errors || {});
      const total = counts.reduce((n, [, k]) => n + k, 0);
      s.errors.textContent = total ? t.errorsHere(total) + ' (' + counts.map(([w, k]) => w + ' ' + k).join(', ') + ')' : '';
      s.errors.dataset.count = total;
      showCalibration(s, a.calibration);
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
    useValues(first.values);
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
        if (narrow(w) !== s.narrow) {
          // The axis label comes or goes: the charts are made anew.
          for (const c of s.charts) c.destroy();
          makeCharts(s);
          s.dirty = true;
          continue;
        }
        s.charts.forEach((c, k) => c.setSize({ width: w, height: chartHeight(k) }));
      }
    }).observe(document.getElementById('sensors'));
    requestAnimationFrame(draw);
  }

  start().catch((e) => { document.getElementById('live').textContent = String(e); });
})();
