#include "app/advanced_tab.h"

#include "app/box_checks.h"
#include "app/qt_text.h"
#include "engine/core/control_names.h"
#include "engine/run/answer_limits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace zelkor::app {

namespace {

QString name(std::string_view control) {
    return QString::fromUtf8(control.data(), qsizetype(control.size()));
}

// The boxes checked as they are typed, in page order.
constexpr std::string_view kChecked[] = {ctl::kVariantFrames, ctl::kIncludePattern, ctl::kExcludePattern,
                                         ctl::kMinChars,      ctl::kMaxChars,       ctl::kRunStore,
                                         ctl::kRetries,       ctl::kCooldown,       ctl::kProxyList,
                                         ctl::kMaxAnswerMib,  ctl::kDeadline,       ctl::kParallelRate,
                                         ctl::kMaxDepth,      ctl::kStoreTimeout};

const char* const kReasonSuffix = "_原因";

// A group's rows: caption, box, unit; a long caption or a tall box takes a row of its own, and
// every checked box has its reason on the row under it, shown only when there is one.
class Rows {
  public:
    Rows(QWidget* column, std::string_view objectName, const QString& title) : m_group(new QGroupBox(title)) {
        m_group->setObjectName(name(objectName));
        m_group->setFocusPolicy(Qt::NoFocus);
        m_grid = new QGridLayout(m_group);
        m_grid->setContentsMargins(6, 12, 6, 4);
        m_grid->setHorizontalSpacing(4);
        m_grid->setVerticalSpacing(2);
        m_grid->setColumnStretch(1, 1);
        column->layout()->addWidget(m_group);
    }
    QGroupBox* group() const { return m_group; }

    QLineEdit* line(std::string_view control, const char* caption, const char* unit, const QString& tip,
                    const QString& placeholder = {}, bool captionAbove = false) {
        auto* box = new QLineEdit(m_group);
        box->setObjectName(name(control));
        box->setPlaceholderText(placeholder);
        place(box, caption, unit, tip, captionAbove);
        return box;
    }

    QPlainTextEdit* lines(std::string_view control, const char* caption, const QString& tip,
                          const QString& placeholder, int height) {
        auto* box = new QPlainTextEdit(m_group);
        box->setObjectName(name(control));
        box->setPlaceholderText(placeholder);
        box->setTabChangesFocus(true);
        box->setLineWrapMode(QPlainTextEdit::NoWrap);
        box->setFixedHeight(height);
        place(box, caption, nullptr, tip, true);
        return box;
    }

    void widget(QWidget* w, const char* caption, const QString& tip, bool captionAbove) {
        place(w, caption, nullptr, tip, captionAbove);
    }

  private:
    void place(QWidget* box, const char* caption, const char* unit, const QString& tip, bool captionAbove) {
        box->setToolTip(tip);
        if (caption) {
            auto* label = new QLabel(qs(caption), m_group);
            label->setToolTip(tip);
            label->setBuddy(box);
            label->setWordWrap(captionAbove);
            if (captionAbove)
                m_grid->addWidget(label, m_row++, 0, 1, 3);
            else
                m_grid->addWidget(label, m_row, 0);
        }
        if (caption && !captionAbove)
            m_grid->addWidget(box, m_row, 1, 1, unit ? 1 : 2);
        else
            m_grid->addWidget(box, m_row, 0, 1, unit ? 2 : 3);
        if (unit) m_grid->addWidget(new QLabel(qs(unit), m_group), m_row, 2);
        ++m_row;
        auto* reason = new QLabel(m_group);
        reason->setObjectName(box->objectName() + qs(kReasonSuffix));
        reason->setWordWrap(true);
        reason->setTextFormat(Qt::PlainText);
        reason->setStyleSheet(QStringLiteral("color: #c62828;"));
        reason->hide();
        m_grid->addWidget(reason, m_row++, 0, 1, 3);
    }

    QGroupBox* m_group;
    QGridLayout* m_grid;
    int m_row = 0;
};

// A choice as wide as its column, whatever the length of its captions.
void narrow(ChoiceBox* choice) {
    choice->combo()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    choice->combo()->setMinimumContentsLength(6);
}

QWidget* newColumn(QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* boxes = new QVBoxLayout(column);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(6);
    return column;
}

void addVariantsGroup(QWidget* column) {
    Rows rows(column, "分组框_种子变体与过滤", QStringLiteral("种子变体与结果过滤"));
    auto* frames = new QPlainTextEdit(rows.group());
    auto* choice = new VariantChoice(frames, rows.group());
    choice->setObjectName(name(ctl::kVariants));
    rows.widget(choice, "种子变体",
                QStringLiteral("每个种子之外，再查询它接上字母 a-z、数字 0-9 或疑问词（怎么、哪个…）的变体"),
                true);
    frames->setObjectName(name(ctl::kVariantFrames));
    frames->setPlaceholderText(QStringLiteral("{}推荐\n最新{}"));
    frames->setTabChangesFocus(true);
    frames->setLineWrapMode(QPlainTextEdit::NoWrap);
    frames->setFixedHeight(40);
    rows.widget(
        frames, "变体模板（一行一个，{}处放种子）",
        QStringLiteral(
            "一行一个模板，每个种子按它再查询一次；{} 处放种子，没有 {} 时接在种子后面。空：不用模板"),
        true);
    rows.line(ctl::kIncludePattern, "包含规则（正则表达式）", nullptr,
              QStringLiteral("正则表达式：只保留匹配的词，不分大小写。空：不限"),
              QStringLiteral("只保留匹配的词"), true);
    rows.line(ctl::kExcludePattern, "排除规则（正则表达式）", nullptr,
              QStringLiteral("正则表达式：去掉匹配的词，不分大小写。空：不限"),
              QStringLiteral("去掉匹配的词"), true);
    rows.line(ctl::kMinChars, "最少字数", "字",
              QStringLiteral("少于这么多字的词不要（一个汉字算一个字）。0 或空：不限"),
              QStringLiteral("0：不限"));
    rows.line(ctl::kMaxChars, "最多字数", "字",
              QStringLiteral("多于这么多字的词不要（一个汉字算一个字）。0 或空：不限"),
              QStringLiteral("0：不限"));
}

// A check box of a group, on a row of its own.
void addCheck(Rows& rows, std::string_view control, const QString& caption, const QString& tip) {
    auto* box = new QCheckBox(caption, rows.group());
    box->setObjectName(name(control));
    rows.widget(box, nullptr, tip, false);
}

void addKeywordGroup(QWidget* column) {
    Rows rows(column, "分组框_关键词分析", QStringLiteral("关键词分析"));
    rows.line(ctl::kMaxDepth, "最大深度", "层",
              QStringLiteral("种子直接得到的词是第 1 层。这一层的词照样保存，但不再拿去查询，"
                             "所以不会得到更深的词。0 或空：不限"),
              QStringLiteral("0：不限"));
    addCheck(rows, ctl::kFilterShow, QStringLiteral("过滤掉的词仍挖掘"),
             QStringLiteral("包含/排除规则和字数限制去掉的词不显示、不保存，但仍拿去查询，"
                            "从它得到的词照常过滤。不勾：原样，去掉的词不再查询"));
    addCheck(rows, ctl::kNormalize, QStringLiteral("合并近似词"),
             QStringLiteral("去掉首尾空格、连续空格并成一个，全角字母数字改成半角，繁体改成简体，"
                            "再判断是否采集过，近似的词只留一个。不勾：原样，逐字比较"));
}

void addStoreGroup(QWidget* column) {
    Rows rows(column, "分组框_存储与导出", QStringLiteral("存储与导出"));
    // A store the command line names by its path (sqlite:PATH) is shown and kept as it is.
    auto* store = new ChoiceBox({{QString(), QStringLiteral("标记文件（默认）")},
                                 {QStringLiteral("sqlite"), QStringLiteral("SQLite 数据库")}},
                                true, rows.group());
    store->setObjectName(name(ctl::kRunStore));
    store->setKeptCaption([](const QString& value) {
        return value.startsWith(QStringLiteral("redis://")) ? QStringLiteral("Redis 共享（仅 zelkor-cli）：") + value
                                                            : QString();
    });
    narrow(store);
    rows.widget(
        store, "运行存储",
        QStringLiteral(
            "一次采集的队列、已采集的词和结果放在哪里。\n"
            "标记文件（默认）：与原来一样，cwls 目录里一个词一个标记文件。\n"
            "SQLite 数据库：data/runs.sqlite，采集中断后，下次启动可以继续。\n"
            "Redis 共享（redis://主机:端口/库）只供 zelkor-cli 多台机器共享采集，窗口遇到时用默认存储。"),
        true);
    rows.line(ctl::kStoreTimeout, "Redis 断线等待", "秒",
              QStringLiteral("Redis 共享存储断线（重启、网络中断）时，zelkor-cli 等它恢复最多这么多秒，"
                             "断线和恢复时都会说明。1 到 86400；空：60 秒"),
              QStringLiteral("默认 60"));
    auto* format = new ChoiceBox({{QString(), QStringLiteral("txt（只有关键词，原样）")},
                                  {QStringLiteral("csv"), QStringLiteral("csv（表格，UTF-8）")},
                                  {QStringLiteral("jsonl"), QStringLiteral("jsonl（一行一个JSON）")},
                                  {QStringLiteral("xlsx"), QStringLiteral("xlsx（电子表格）")}},
                                 false, rows.group());
    format->setObjectName(name(ctl::kExportFormat));
    narrow(format);
    rows.widget(format, "导出格式",
                QStringLiteral("“导出数据”总是写 txt 结果文件；选了其他格式时旁边再写一份，"
                               "带每个词的来源、主词、上级词、层级和时间"),
                true);
    auto* report = new QCheckBox(QStringLiteral("同时写网页报告"), rows.group());
    report->setObjectName(name(ctl::kExportReport));
    rows.widget(report, nullptr,
                QStringLiteral("“导出数据”时在结果文件旁再写一份网页报告（同名 .html）：概况、图表、"
                               "需求图谱和全部结果，不联网也能打开；采集结束时状态栏可直接打开它。不勾：原样"),
                false);
    addCheck(rows, ctl::kCountHits, QStringLiteral("统计出现次数"),
             QStringLiteral("记下每个结果被推荐了几次、来自几个来源（导出 csv、jsonl、xlsx 时多两列 hits、"
                            "services），不多发请求"));
    addCheck(rows, ctl::kKeywordWords, QStringLiteral("导出词根与意图"),
             QStringLiteral("导出 csv、jsonl、xlsx 时，给每个词加上词根（种子之外最常见的词）和意图标签"
                            "（疑问、价格、比较、评价、时间、地域；data/intent.toml 可以添加）"));
}

void addResilienceGroup(QWidget* column) {
    Rows rows(column, "分组框_重试与代理", QStringLiteral("重试与代理"));
    rows.line(ctl::kRetries, "重试次数", "次",
              QStringLiteral("一个来源的请求失败或被拦截后再试几次，每次等待加倍（从 0.5 秒起）。\n0 到 "
                             "100；空或 0：不重试（原样）"),
              QStringLiteral("0：不重试"));
    rows.line(ctl::kCooldown, "冷却时间", "秒",
              QStringLiteral("来源被拦截（HTTP 403、429、503 或验证页）后，暂停询问它这么多秒。\n"
                             "0 到 86400；空：设了重试时 300 秒，否则不冷却"),
              QStringLiteral("默认 300"));
    rows.lines(ctl::kProxyList, "代理列表（一行一个，轮流使用）",
               QStringLiteral("请求轮流经过这些代理：http://、https:// 或 socks5://，可带 用户:密码@。\n"
                              "# 开头的行不算；空：直接连接"),
               QStringLiteral("socks5://user:pass@127.0.0.1:1080\nhttp://127.0.0.1:8080"), 52);
    auto* fallback = new QCheckBox(QStringLiteral("代理失效后直连"), rows.group());
    fallback->setObjectName(name(ctl::kProxyFallback));
    rows.widget(fallback, nullptr,
                QStringLiteral("所有代理都连不上时改为直接连接，来源会看到本机的地址。\n"
                               "不勾：停止采集，没查的关键词留待继续"),
                false);
}

void addAnswerLimitsGroup(QWidget* column) {
    Rows rows(column, "分组框_应答限制", QStringLiteral("应答限制"));
    rows.line(ctl::kMaxAnswerMib, "应答上限", "MiB",
              QStringLiteral("一个应答最多读取这么多，超过就当作失败。1 到 %1；空：8 MiB").arg(kMaxAnswerMib),
              QStringLiteral("默认 8"));
    rows.line(ctl::kDeadline, "单个请求总时限", "秒",
              QStringLiteral("一个请求从连接到读完最多用这么久（不是整次采集的时限）。1 到 %1；空：60 秒")
                  .arg(kMaxDeadlineSeconds),
              QStringLiteral("默认 60"), true);
    auto* verify = new QCheckBox(QStringLiteral("验证来源网站的证书"), rows.group());
    verify->setObjectName(name(ctl::kVerifyTls));
    rows.widget(verify, nullptr,
                QStringLiteral("请求 https 来源时检查它的证书（系统的根证书）；不通过的来源没有应答。不勾：原样，不检查"),
                false);
}

void addParallelGroup(QWidget* column) {
    Rows rows(column, "分组框_并发查询", QStringLiteral("并发查询"));
    auto* box = new QCheckBox(QStringLiteral("并发查询"), rows.group());
    box->setObjectName(name(ctl::kParallel));
    rows.widget(box, nullptr,
                QStringLiteral("多个关键词同时查询，每个来源按自己的速率请求；不再逐条停顿显示，"
                               "延时改为两个关键词首次请求之间的最短间隔"),
                false);
    QLineEdit* rate =
        rows.line(ctl::kParallelRate, "每个来源每秒请求", "次/秒",
                  QStringLiteral("并发查询时，每个来源每秒最多请求几次。0.01 到 1000，可有小数；空：2"),
                  QStringLiteral("2"), true);
    rate->setEnabled(box->isChecked());
    QObject::connect(box, &QCheckBox::toggled, rate, &QLineEdit::setEnabled);
}

QWidget* findBox(QWidget* page, std::string_view control) {
    return page->findChild<QWidget*>(name(control));
}

QString valueOf(QWidget* box) {
    if (auto* e = qobject_cast<QLineEdit*>(box)) return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(box)) return m->toPlainText();
    if (auto* v = qobject_cast<ValueWidget*>(box)) return v->textValue();
    return {};
}

void setBad(QWidget* box, bool bad) {
    QWidget* framed = box;
    if (auto* choice = qobject_cast<ChoiceBox*>(box)) framed = choice->combo();
    if (framed->property("bad").toBool() == bad) return;
    framed->setProperty("bad", bad);
    framed->style()->unpolish(framed);
    framed->style()->polish(framed);
}

} // namespace

VariantChoice::VariantChoice(QPlainTextEdit* frames, QWidget* parent)
    : ValueWidget(parent), m_frames(frames) {
    // Two to a row: the page is narrow.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    int at = 0;
    auto check = [&](const char* objectName, const QString& caption) {
        auto* box = new QCheckBox(caption, this);
        box->setObjectName(QString::fromUtf8(objectName));
        grid->addWidget(box, at / 2, at % 2);
        ++at;
        connect(box, &QCheckBox::toggled, this, &VariantChoice::changed);
        return box;
    };
    m_az = check("选择框_变体字母", QStringLiteral("字母a-z"));
    m_digits = check("选择框_变体数字", QStringLiteral("数字0-9"));
    m_questions = check("选择框_变体疑问", QStringLiteral("疑问句"));
    if (m_frames) connect(m_frames, &QPlainTextEdit::textChanged, this, &VariantChoice::changed);
    m_last = textValue();
}

QString VariantChoice::textValue() const {
    QStringList words;
    if (m_az->isChecked()) words << QStringLiteral("az");
    if (m_digits->isChecked()) words << QStringLiteral("digits");
    if (m_questions->isChecked()) words << QStringLiteral("questions");
    // A frame is any line with more than blanks on it, as the engine reads the box.
    if (m_frames && !m_frames->toPlainText().trimmed().isEmpty()) words << QStringLiteral("frames");
    return words.join(QLatin1Char(','));
}

void VariantChoice::setTextValue(const QString& list) {
    QStringList words;
    for (const QString& word : list.split(QLatin1Char(',')))
        words << word.trimmed();
    {
        const QSignalBlocker a(m_az), d(m_digits), q(m_questions);
        m_az->setChecked(words.contains(QStringLiteral("az")));
        m_digits->setChecked(words.contains(QStringLiteral("digits")));
        m_questions->setChecked(words.contains(QStringLiteral("questions")));
    }
    changed();
}

QCheckBox* VariantChoice::box(const QString& word) const {
    if (word == QStringLiteral("az")) return m_az;
    if (word == QStringLiteral("digits")) return m_digits;
    if (word == QStringLiteral("questions")) return m_questions;
    return nullptr;
}

void VariantChoice::changed() {
    const QString now = textValue();
    if (now == m_last) return;
    m_last = now;
    emit textValueChanged(now);
}

void buildAdvancedPage(QWidget* page) {
    // Pages are placed from the tab control's corner; the strip of tabs takes the first 21 pixels.
    // The scroll area only serves a page that reasons under the boxes have made taller.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(2, 24, 2, 2);
    auto* area = new QScrollArea(page);
    area->setObjectName(QStringLiteral("高级_滚动区"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(area);
    auto* columns = new QHBoxLayout(inner);
    columns->setContentsMargins(2, 0, 2, 0);
    columns->setSpacing(4);
    QWidget* left = newColumn(inner);
    QWidget* right = newColumn(inner);
    columns->addWidget(left, 1);
    columns->addWidget(right, 1);
    area->setWidget(inner);
    outer->addWidget(area);
    page->setStyleSheet(QStringLiteral("QLineEdit[bad=\"true\"], QPlainTextEdit[bad=\"true\"], "
                                       "QComboBox[bad=\"true\"] { border: 1px solid #d32f2f; }"));

    addVariantsGroup(left);
    addStoreGroup(left);
    addResilienceGroup(right);
    addAnswerLimitsGroup(right);
    addParallelGroup(right);
    addKeywordGroup(right);
    qobject_cast<QVBoxLayout*>(left->layout())->addStretch(1);
    qobject_cast<QVBoxLayout*>(right->layout())->addStretch(1);

    auto recheck = [page] { recheckAdvancedPage(page); };
    for (std::string_view control : kChecked) {
        QWidget* box = findBox(page, control);
        if (auto* e = qobject_cast<QLineEdit*>(box))
            QObject::connect(e, &QLineEdit::textChanged, page, recheck);
        else if (auto* m = qobject_cast<QPlainTextEdit*>(box))
            QObject::connect(m, &QPlainTextEdit::textChanged, page, recheck);
        else if (auto* v = qobject_cast<ValueWidget*>(box))
            QObject::connect(v, &ValueWidget::textValueChanged, page, recheck);
    }
    QObject::connect(page->findChild<QCheckBox*>(name(ctl::kParallel)), &QCheckBox::toggled, page, recheck);
}

void recheckAdvancedPage(QWidget* page) {
    auto lookup = [page](std::string_view control) {
        QWidget* box = findBox(page, control);
        return box ? valueOf(box) : QString();
    };
    for (std::string_view control : kChecked) {
        QWidget* box = findBox(page, control);
        if (!box) continue;
        // A disabled box is one the run does not read.
        const QString problem =
            box->isEnabled() ? advancedBoxProblem(control, valueOf(box), lookup) : QString();
        setBad(box, !problem.isEmpty());
        if (auto* reason = page->findChild<QLabel*>(box->objectName() + qs(kReasonSuffix))) {
            reason->setText(problem);
            reason->setVisible(!problem.isEmpty());
        }
    }
}

QStringList advancedProblems(QWidget* page) {
    recheckAdvancedPage(page);
    QStringList problems;
    for (std::string_view control : kChecked) {
        QWidget* box = findBox(page, control);
        if (!box) continue;
        auto* reason = page->findChild<QLabel*>(box->objectName() + qs(kReasonSuffix));
        if (!reason || reason->text().isEmpty()) continue;
        // A one-line value is quoted, so the message says which text it means.
        const QString quoted = qobject_cast<QPlainTextEdit*>(box)
                                   ? QString()
                                   : QStringLiteral("“") + valueOf(box) + QStringLiteral("”");
        problems << advancedBoxName(control) + quoted + QStringLiteral("无法使用：") + reason->text();
    }
    return problems;
}

} // namespace zelkor::app
